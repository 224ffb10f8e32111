// The docstrings of the module's functions: what inspect.signature and help() read first, then the
// typed signature, the summary, the answer's parts, and the header's comment on the library
// function of that name (HeaderDocs.inc, written from include/*.h and include/kavelo-base/*.h by header_docs.py).
#include "BindingSupport.h"

#include <algorithm>
#include <cstring>

namespace kvpy {
namespace {

// One entry per library function, from HeaderDocs.inc: its name, its parameter names as in the
// header, and the header's comment.
struct HeaderDoc {
    const char* name;
    std::vector<const char*> parameters;
    const char* comment;
};

const std::vector<HeaderDoc>& HeaderDocs()
{
    // Built once, on the first call, from the generated initialiser list.
    static const std::vector<HeaderDoc> docs = {
#include "HeaderDocs.inc"
    };
    return docs;
}

const HeaderDoc* HeaderDocOf(const char* name)
{
    // A linear search by exact name; nullptr when the header gave the function no entry.
    for (const HeaderDoc& doc : HeaderDocs())
        if (std::strcmp(doc.name, name) == 0)
            return &doc;
    return nullptr;
}

// The answers of the functions whose tuple is not the status and the library's reference results.
const char* AnswerOf(const char* name)
{
    // Consulted before the generic tuple answer, so an entry here replaces the "(status, ...)"
    // text built from the header.
    static const std::vector<std::pair<const char*, const char*>> answers = {
        {"KvGetImage", "(result, frame): a KV_CAPTURE_RESULT and the frame as a uint8 array of the delivered "
                       "bytes, empty when no frame came. A format other than the stream's (image format or size) "
                       "answers KV_OTHER_ERROR, logged. KvStopStreaming, KvSetFormat or KvClose from another "
                       "thread ends the wait with KV_STREAM_STOPPED; Ctrl-C raises KeyboardInterrupt within "
                       "about 0.1 s"},
        {"KvGetImageWithInfo", "(result, frame, info): as KvGetImage, with the frame's KvFrameInfo"},
        {"KvGetImageFd", "(result, frame): a KV_CAPTURE_RESULT and a KvImageFd, None when no frame came; ended "
                         "as KvGetImage's wait is. The frame is the KvImageFd's until it is closed; with eight "
                         "open for the camera, the answer is KV_OTHER_ERROR"},
        {"KvGetImageFdWithInfo", "(result, frame, info): as KvGetImageFd, with the frame's KvFrameInfo; "
                                 "(result, None, None) when no frame came"},
        {"KvLendImage", "(result, frame): a KV_CAPTURE_RESULT and a KvLentFrame over the capture's own memory "
                        "(its array() a numpy array without a copy), None when no frame came; ended as "
                        "KvGetImage's wait is"},
        {"KvDiscoverCameraDevices", "(count, names): the number of cameras and their names, empty on failure"},
        {"KvDiscoverCameraDevicesWithLocation", "(count, [(name, locationPath), ...])"},
        {"KvDiscoverFX3Devices", "(count, [(name, locationPath), ...])"},
        {"KvEnumerateCypressDevices", "(count, [cameraInfo, ...])"},
        {"KvClassifyCypressDevice", "(recognised, type): a bool and a KvCypressDeviceType"},
        {"KvOpenOutputFile", "(0, file), a binary file object, or (errno, None) when refused"},
        {"KvOpenAppendFile", "(0, file), a binary file object, or (errno, None) when refused"},
        {"KvReadFirmwareImageFile", "(status, image, problem): 0 with the file's bytes, or -1 with no bytes and "
                                    "why (\"the file is empty\", \"PATH is a FIFO, not an image file\", ...)"},
        {"KvListDevices", "(count, [KvDeviceRecord, ...])"},
    };
    // Exact name match; nullptr sends Docstring to the generic form or to no "Returns" at all.
    for (const auto& answer : answers)
        if (std::strcmp(answer.first, name) == 0)
            return answer.second;
    return nullptr;
}

std::string Joined(const std::vector<std::string>& parts)
{
    // Joins with ", " between parts: {"a", "b"} gives "a, b", and an empty list gives "".
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : ", ") + part;
    return joined;
}

// The name a text signature entry ("mode=438") gives its parameter.
std::string NameOf(const std::string& parameter) { return parameter.substr(0, parameter.find('=')); }

// "(status, serialNumber)" for a function answering a tuple: the status, then what the library
// hands back through the parameters the Python function does not take.
std::string TupleAnswer(const HeaderDoc& doc, const std::vector<std::string>& parameters)
{
    // Example: header parameters (camera, serialNumber) with Python parameters {"camera"} give
    // "(status, serialNumber)". A parameter with a default, such as "mode=438", matches by its
    // name "mode".
    std::vector<std::string> parts = {"status"};
    for (const char* name : doc.parameters) {
        const bool taken = std::any_of(parameters.begin(), parameters.end(),
                                       [name](const std::string& p) { return NameOf(p) == name; });
        // userData is the library's callback context, so it is never listed as a returned part.
        if (!taken && std::strcmp(name, "userData") != 0)
            parts.push_back(name);
    }
    return "(" + Joined(parts) + ")";
}

}  // namespace

std::string Docstring(const FunctionEntry& entry, const py::cpp_function& typed,
                      const std::vector<std::string>& parameters)
{
    // The first line of the __doc__ pybind11 generated for the typed function is its signature
    // with types, for example "...(camera: ...) -> tuple".
    std::string typedSignature = py::str(typed.attr("__doc__")).cast<std::string>();
    typedSignature = typedSignature.substr(0, typedSignature.find('\n'));
    // The "name(params)\n--\n\n" head is the form CPython turns into __text_signature__ for
    // inspect.signature; the typed signature then follows as ordinary text.
    std::string text = std::string(entry.name) + "(" + Joined(parameters) + ")\n--\n\n" + typedSignature + "\n\n" +
                       entry.doc;
    const HeaderDoc* doc = HeaderDocOf(entry.name);
    const std::string tuple = "-> tuple";
    // An ends-with test; the size check keeps compare's starting offset from underflowing on a
    // short signature.
    const bool answersTuple = typedSignature.size() >= tuple.size() &&
                              typedSignature.compare(typedSignature.size() - tuple.size(), tuple.size(), tuple) == 0;
    // Precedence: a hand-written answer first, then a generic tuple answer; a function with
    // neither gets no "Returns" line.
    if (const char* answer = AnswerOf(entry.name))
        text += std::string("\n\nReturns ") + answer + ".";
    else if (doc && answersTuple)
        text += "\n\nReturns " + TupleAnswer(*doc, parameters) + ".";
    // An empty header comment adds nothing.
    if (doc && *doc->comment)
        text += std::string("\n\nThe library function: ") + doc->comment;
    return text;
}

}  // namespace kvpy
