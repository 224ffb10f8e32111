// The log callback: a Python callable receives each record as (level, line) on a thread of the
// module's own (see LogRelay). The callable is dropped when it is cleared, replaced, or when the
// interpreter exits (an exit handler clears it before the interpreter goes).
#include "BindingSupport.h"

#include "LogRelay.h"

namespace kvpy {
namespace {

void PyKvSetLogCallback(py::object callback)
{
    if (callback.is_none()) {
        LogRelay::Instance().Stop();
        return;
    }
    if (!PyCallable_Check(callback.ptr()))
        throw py::type_error("the log callback must be callable or None");
    LogRelay::Instance().Start(std::move(callback));
}

void PyKvClearLogCallback() { LogRelay::Instance().Stop(); }

}  // namespace

std::vector<FunctionEntry> LogCallbackFunctions()
{
    FunctionEntry set = Bind(201, "KvSetLogCallback",
                             "Set the log callback: callback(level, line) for each record, in the order logged, on "
                             "a thread of the module; None clears it. Records logged while a call runs wait for it. "
                             "An exception of the callback goes to sys.unraisablehook and logging goes on.",
                             &PyKvSetLogCallback, "callback");
    auto define = set.define;
    set.define = [define](py::module_& m, const FunctionEntry& e) {
        define(m, e);
        py::module_::import("atexit").attr("register")(py::cpp_function(&PyKvClearLogCallback));
    };
    return {
        set,
        Bind(202, "KvClearLogCallback",
             "Clear the log callback: returns once the records logged before are delivered; none comes after. "
             "A KeyboardInterrupt (Ctrl-C) while it waits drops the records not yet delivered, clears the "
             "callback all the same and is raised",
             &PyKvClearLogCallback),
    };
}

}  // namespace kvpy
