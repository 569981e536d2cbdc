// The evaluator backed by an embedded Python interpreter.
//
// The interpreter lives on the service thread alone: it is started there,
// used there and finalised there, so no other thread ever needs the GIL.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "host/session/python_service.h"

namespace host {
namespace {

std::string text_of(PyObject *object) {
    PyObject *str = object ? PyObject_Str(object) : nullptr;
    std::string out;
    if (str) {
        Py_ssize_t n = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(str, &n);
        if (utf8) out.assign(utf8, static_cast<size_t>(n));
        Py_DECREF(str);
    }
    PyErr_Clear();
    return out;
}

class EmbeddedPython : public Evaluator {
public:
    EmbeddedPython() {
        // No signal handlers of Python's own: Ctrl-C belongs to the tool,
        // which stops the module cleanly.
        Py_InitializeEx(0);
        PyObject *main = PyImport_AddModule("__main__");  // borrowed
        globals_ = PyModule_GetDict(main);                // borrowed
    }
    ~EmbeddedPython() override { Py_FinalizeEx(); }

    // An expression answers with str() of its value; statements (for
    // instance an assignment that later requests use) answer with an empty
    // text; an exception answers with "error: <type>: <message>".
    std::string evaluate(const std::string &text) override {
        PyObject *code = Py_CompileString(text.c_str(), "<plc>", Py_eval_input);
        bool expression = code != nullptr;
        if (!code && PyErr_ExceptionMatches(PyExc_SyntaxError)) {
            PyErr_Clear();
            code = Py_CompileString(text.c_str(), "<plc>", Py_file_input);
        }
        PyObject *result = code ? PyEval_EvalCode(code, globals_, globals_) : nullptr;
        Py_XDECREF(code);
        if (!result) return error_text();
        std::string answer = expression ? text_of(result) : std::string();
        Py_DECREF(result);
        return answer;
    }

private:
    static std::string error_text() {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        std::string name = "error";
        if (type) {
            PyObject *n = PyObject_GetAttrString(type, "__name__");
            name = text_of(n);
            Py_XDECREF(n);
        }
        const std::string message = text_of(value);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return "error: " + name + (message.empty() ? "" : ": " + message);
    }

    PyObject *globals_ = nullptr;
};

}  // namespace

std::unique_ptr<Evaluator> make_evaluator() { return std::make_unique<EmbeddedPython>(); }
bool build_has_python() { return true; }
const char *python_description() { return "embedded Python " PY_VERSION; }

}  // namespace host
