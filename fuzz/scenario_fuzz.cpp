// Fuzz target: the host tool's scenario files, read and played.
//
// The input is a scenario file against the controller's built-in variable
// list. Reading it must not fault; a refusal names the file and the line. An
// accepted scenario keeps its steps in time order, and is then played to the
// end against made-up snapshots: each snapshot shows, for every variable a
// check names, either the value that check wants or another one, chosen by
// the input's bytes (for a comparison, its operand or low end). A condition
// must agree with itself: `=` and `<>` of one value never both hold, a range
// holds at both its ends. The player must keep its own account straight: it never
// passes more checks than there are, a failure names the scenario and a line
// that holds a check, and its closing summary names the scenario.
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "host/module/manifest.h"
#include "host/scenario/scenario.h"
#include "host/scenario/scenario_player.h"

namespace {

const host::Manifest &manifest() {
    static const host::Manifest m = host::Manifest::builtin();
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    std::string error;
    const auto steps = host::parse_scenario(in, "fuzz.txt", manifest(), error);
    if (!steps) {
        FUZZ_CHECK(error.rfind("fuzz.txt:", 0) == 0);
        return 0;
    }
    std::set<int> check_lines;
    for (size_t i = 0; i < steps->size(); ++i) {
        const host::Step &step = (*steps)[i];
        FUZZ_CHECK(step.line >= 1);
        if (i > 0) FUZZ_CHECK(step.at_ns >= (*steps)[i - 1].at_ns);
        if (step.check) {
            FUZZ_CHECK(!step.check->conditions.empty());
            check_lines.insert(step.line);
            for (const host::Condition &c : step.check->conditions) {
                FUZZ_CHECK(c.variable != nullptr);
                FUZZ_CHECK(c.value.size() == host::type_size(c.variable->type));
                FUZZ_CHECK(!host::expected_text(c).empty());
                if (c.op == host::CompareOp::In) {
                    FUZZ_CHECK(host::condition_holds(c, c.value));
                    FUZZ_CHECK(host::condition_holds(c, c.high));
                }
                host::Condition eq = c, ne = c;
                eq.op = host::CompareOp::Eq;
                ne.op = host::CompareOp::Ne;
                for (const host::Bytes *b : {&c.value, &c.high})
                    if (b->size() == c.value.size())
                        FUZZ_CHECK(host::condition_holds(eq, *b) != host::condition_holds(ne, *b));
            }
        }
    }

    uint64_t requests = 0;
    host::ScenarioPlayer player(*steps, "fuzz.txt", [&](const host::Action &action, uint64_t &change) {
        change = ++requests;
        return action.kind != host::Action::Kind::Stop;
    });
    const auto checked = player.checked_variables();

    std::map<int, const host::Step *> by_line;
    for (const host::Step &step : *steps) by_line.emplace(step.line, &step);

    // Snapshots every 10 ms; the bytes of the input, read again from the
    // start, choose which variables show the value that the current check
    // wants, and which show zero bytes.
    int64_t now = 0;  // nanoseconds
    uint32_t tick = 0;
    size_t choice = 0;
    for (int round = 0; round < 600 && player.status() == host::ScenarioPlayer::Status::Playing; ++round) {
        now += 10000000;
        host::Snapshot snap;
        snap.tick = ++tick;
        snap.host_ns = now;
        snap.changes = requests;
        for (uint32_t index : checked) {
            const host::Variable *v = manifest().at(index);
            FUZZ_CHECK(v != nullptr);
            snap.values[index] = host::Bytes(host::type_size(v->type), 0);
        }
        auto current = by_line.find(player.current_line());
        if (current != by_line.end() && current->second->check)
            for (const host::Condition &condition : current->second->check->conditions)
                if (size == 0 || (data[choice++ % size] & 1)) snap.values[condition.variable->index] = condition.value;
        // Jumps in time now and then, past any limit a wait may have.
        if (round % 97 == 96) now += 1000000 * int64_t{1000000000};
        player.advance(now, {snap});
        FUZZ_CHECK(player.checks_passed() <= player.checks());
    }

    if (player.status() == host::ScenarioPlayer::Status::Failed) {
        FUZZ_CHECK(player.failure().has_value());
        FUZZ_CHECK(check_lines.count(player.failure()->line) == 1);
        FUZZ_CHECK(player.failure()->message.rfind("fuzz.txt:" + std::to_string(player.failure()->line) + ": ", 0) == 0);
    } else {
        FUZZ_CHECK(!player.failure().has_value());
    }
    if (player.has_checks()) FUZZ_CHECK(player.summary().rfind("fuzz.txt: ", 0) == 0);
    return 0;
}
