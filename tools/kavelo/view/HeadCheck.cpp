/*
 * Judges the head of a request from the bytes read so far, refusing it with a status and reason or
 * saying whether more bytes are needed, and writes the short JSON answer that goes with a refusal.
 * Judge checks the size limits first, so an endless request line or an endless head is refused
 * before its headers are ever parsed. Only a complete head has its Content-Length and
 * Transfer-Encoding headers looked at.
 */
#include "view/HeadCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kavelo {

namespace {

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    // A text of only spaces, tabs and carriage returns trims to the empty string.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

HeadCheck::Verdict Refuse(int status, const std::string& reason)
{
    return {HeadCheck::State::Refused, status, reason};
}

// Where the head ends (the empty line), or npos.
size_t HeadEnd(const std::string& bytes)
{
    // The head ends either at "\n\r\n" or at a bare "\n\n"; whichever comes first wins, and the
    // returned index is just past the empty line. For example, in "GET / HTTP/1.1\r\n\r\n" the
    // "\n\r\n" starts at index 15, so the head ends at 18.
    const size_t crlf = bytes.find("\n\r\n");
    const size_t lf = bytes.find("\n\n");
    return std::min(crlf == std::string::npos ? std::string::npos : crlf + 3,
                    lf == std::string::npos ? std::string::npos : lf + 2);
}

const char* StatusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // Any status not listed gets the text "Refused".
    default: return "Refused";
    }
}

std::string JsonText(const std::string& text)
{
    std::string quoted = "\"";
    // Quotes and backslashes are escaped; control characters below 0x20 are dropped rather than
    // escaped, so a reason holding a line break still gives valid JSON.
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

HeadCheck::Verdict HeadCheck::Judge(const std::string& bytes, size_t maxBody)
{
    const size_t lineEnd = bytes.find('\n');
    // Without a newline yet, the whole buffer is the request line so far, so 8193 bytes with no
    // newline are already refused as 414.
    if ((lineEnd == std::string::npos && bytes.size() > kMaxHead) || (lineEnd != std::string::npos && lineEnd > kMaxHead))
        return Refuse(414, "the request line is longer than " + std::to_string(kMaxHead) + " bytes");
    const size_t end = HeadEnd(bytes);
    const size_t seen = end == std::string::npos ? bytes.size() : end;
    // For "GET / HTTP/1.1\r\nHost: x\r\n\r\n" the head holds three newlines, so there is one
    // header; without its empty line yet, two newlines also count as one header.
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(seen), '\n'));
    // The request line and the empty line are no headers.
    const size_t headers = lines == 0 ? 0 : lines - (end == std::string::npos ? 1 : 2);
    if (headers > kMaxHeaders)
        return Refuse(431, "a request has " + std::to_string(kMaxHeaders) + " headers at most");
    if (seen > kMaxHead)
        return Refuse(431, "a request's line and headers are " + std::to_string(kMaxHead) + " bytes at most");
    // Until the empty line arrives the head is only measured: State::More, more bytes are wanted.
    if (end == std::string::npos)
        return {};
    // A Transfer-Encoding header is taken only on a POST.
    const bool post = bytes.compare(0, 5, "POST ") == 0;
    bool chunked = false;
    bool length = false;
    // The parse starts after the request line. Lines without a colon, such as the final empty
    // line, are skipped.
    size_t start = lineEnd + 1;
    while (start < end) {
        const size_t stop = bytes.find('\n', start);
        const std::string line = bytes.substr(start, stop - start);
        start = stop + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(Trimmed(line.substr(0, colon)));
        const std::string value = Trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            if (!post)
                return Refuse(400, "only a POST has a body");
            if (Lower(value) != "chunked" || chunked)
                return Refuse(400, "a body comes with its Content-Length or in chunks, nothing else");
            chunked = true;
            continue;
        }
        if (name != "content-length")
            continue;
        length = true;
        // At most 18 digits, so std::stoull cannot overflow: 999999999999999999 still fits, while
        // 19 digits are refused outright.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
            return Refuse(400, "the Content-Length is no number");
        if (std::stoull(value) > maxBody)
            return Refuse(413, "a request's body is " + std::to_string(maxBody) + " bytes at most");
    }
    // Both would let the client and the server disagree where the body ends.
    if (chunked && length)
        return Refuse(400, "a body comes with its Content-Length or in chunks, not both");
    return {State::Whole, 0, ""};
}

std::string HeadCheck::Answer(int status, const std::string& reason)
{
    // The reason is the only variable text in the answer, and Content-Length counts the bytes of
    // this body.
    const std::string body = "{\"error\":" + JsonText(reason) + "}";
    return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
           "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kavelo
