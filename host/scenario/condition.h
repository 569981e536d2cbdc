// One condition of a scenario check: a variable compared with a value of its
// own type, or tested against a range.
//
//   NAME=VALUE  NAME<>VALUE  NAME<VALUE  NAME<=VALUE  NAME>VALUE  NAME>=VALUE
//   NAME in LO..HI                     both ends included
//   NAME=VALUE+-TOL                    equal within TOL (a number of the same type)
//
// The operator may stand inside the word or apart from it (`TMR1.ET >= T#1s`).
// BOOL and STRING take = and <> only. REAL and LREAL compare as numbers: = and
// <> allow a few units in the last place unless a tolerance is written, so
// 0.1 as typed equals 0.1 as the controller computed it, and -0.0 equals 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/module/manifest.h"

namespace host {

enum class CompareOp {
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    In
};

struct Condition {
    const Variable *variable = nullptr;
    CompareOp op = CompareOp::Eq;
    Bytes value;                     // the value compared with, or the range's low end
    Bytes high;                      // In: the range's high end
    std::optional<Bytes> tolerance;  // Eq and Ne: +-TOL
};

// Parses the condition that begins at words[at] and sets at past its last
// word. On failure returns none with a message.
std::optional<Condition> parse_condition(const std::vector<std::string> &words, size_t &at, const Manifest &manifest,
                                         std::string &error);

// Whether the snapshot image satisfies the condition.
bool condition_holds(const Condition &condition, const Bytes &seen);

// What the condition asks for, in the notation it was written in: "TRUE",
// ">= T#1s", "in 1..5", "1.5 +- 0.01".
std::string expected_text(const Condition &condition);

}  // namespace host
