// The evaluator of a build without an embedded Python interpreter.
#include "host/session/python_service.h"

namespace host {
namespace {

class EmptyAnswers : public Evaluator {
public:
    std::string evaluate(const std::string &) override { return {}; }
};

}  // namespace

std::unique_ptr<Evaluator> make_evaluator() { return std::make_unique<EmptyAnswers>(); }
bool build_has_python() { return false; }
const char *python_description() { return "none in this build"; }

}  // namespace host
