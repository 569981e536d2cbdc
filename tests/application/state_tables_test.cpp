// Every row of the 18 table arrays, as a scan loads them, against the
// transcription in state_table_rows.txt, and the readable form of each row
// against that transcription's own reading of it.
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "state_table_rows.h"
#include "state_table_text.h"

namespace app_test {
namespace {

// One row as the transcription writes it: its number, its values (in-mask,
// in-value, required, next; or state bit, out-mask, out-value) and the two
// readable columns.
struct WrittenRow {
    int number = 0;
    std::vector<uint32_t> values;
    std::string first_text;
    std::string second_text;
};

struct WrittenTable {
    std::string kind;  // "transitions" or "outputs"
    int mode = 0;
    size_t stated_rows = 0;
    std::vector<WrittenRow> rows;
};

std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

uint32_t parse_value(const std::string &token) {
    if (token.rfind("16#", 0) == 0) return static_cast<uint32_t>(std::stoul(token.substr(3), nullptr, 16));
    return static_cast<uint32_t>(std::stoul(token));
}

std::vector<WrittenTable> parse_transcription(const char *text) {
    std::vector<WrittenTable> tables;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "transitions" || first == "outputs") {
            WrittenTable t;
            t.kind = first;
            words >> t.mode >> t.stated_rows;
            tables.push_back(t);
            continue;
        }
        const size_t bar1 = line.find('|');
        const size_t bar2 = line.find('|', bar1 + 1);
        if (tables.empty() || bar1 == std::string::npos || bar2 == std::string::npos) {
            ADD_FAILURE() << "unreadable line: " << line;
            continue;
        }
        WrittenRow row;
        std::istringstream numbers(line.substr(0, bar1));
        std::string token;
        numbers >> token;
        row.number = std::stoi(token);
        while (numbers >> token) row.values.push_back(parse_value(token));
        row.first_text = trim(line.substr(bar1 + 1, bar2 - bar1 - 1));
        row.second_text = trim(line.substr(bar2 + 1));
        tables.back().rows.push_back(row);
    }
    return tables;
}

// The values of a loaded row in the transcription's order.
template <class State, size_t N>
std::vector<std::vector<uint32_t>> loaded_transitions(const plc::ArrayCell<IEC_DWORD, N> &mask,
                                                      const plc::ArrayCell<IEC_DWORD, N> &value,
                                                      const plc::ArrayCell<State, N> &required,
                                                      const plc::ArrayCell<State, N> &next) {
    std::vector<std::vector<uint32_t>> rows;
    for (size_t i = 0; i < N; ++i)
        rows.push_back({plc::get(mask, i), plc::get(value, i), uint32_t{plc::get(required, i)},
                        uint32_t{plc::get(next, i)}});
    return rows;
}
template <size_t K>
std::vector<std::vector<uint32_t>> loaded_outputs(const plc::ArrayCell<IEC_WORD, K> &mask,
                                                  const plc::ArrayCell<IEC_WORD, K> &value) {
    std::vector<std::vector<uint32_t>> rows;
    for (size_t i = 0; i < K; ++i)
        rows.push_back({static_cast<uint32_t>(i), uint32_t{plc::get(mask, i)}, uint32_t{plc::get(value, i)}});
    return rows;
}

std::vector<std::vector<uint32_t>> loaded_rows(const PROGRAMZANDRIX &p, const std::string &kind, int mode) {
    const bool t = kind == "transitions";
    switch (mode) {
        case 1:
            return t ? loaded_transitions(p.MODE1_IN_MASK, p.MODE1_IN_VALUE, p.MODE1_REQ_STATE, p.MODE1_NEXT_STATE)
                     : loaded_outputs(p.MODE1_OUT_MASK, p.MODE1_OUT_VALUE);
        case 2:
            return t ? loaded_transitions(p.MODE2_IN_MASK, p.MODE2_IN_VALUE, p.MODE2_REQ_STATE, p.MODE2_NEXT_STATE)
                     : loaded_outputs(p.MODE2_OUT_MASK, p.MODE2_OUT_VALUE);
        case 4:
            return t ? loaded_transitions(p.MODE4_IN_MASK, p.MODE4_IN_VALUE, p.MODE4_REQ_STATE, p.MODE4_NEXT_STATE)
                     : loaded_outputs(p.MODE4_OUT_MASK, p.MODE4_OUT_VALUE);
    }
    return {};
}

// The row in its readable form: condition and move, or the cells set TRUE
// and FALSE.
std::pair<std::string, std::string> readable(const std::string &kind, int mode, const std::vector<uint32_t> &v) {
    if (kind == "transitions") return {describe_condition(mode, v[0], v[1]), describe_move(mode, v[2], v[3])};
    const auto mask = static_cast<uint16_t>(v[1]);
    const auto value = static_cast<uint16_t>(v[2]);
    return {describe_cells(mask, value, true), describe_cells(mask, value, false)};
}

std::string row_name(const WrittenTable &t, const WrittenRow &r) {
    return "mode " + std::to_string(t.mode) + " " + t.kind + " row " + std::to_string(r.number) + ": " +
           r.first_text + "; " + r.second_text;
}

TEST(StateTableTranscription, HoldsEveryTableWithItsStatedRows) {
    const std::vector<WrittenTable> tables = parse_transcription(kStateTableRows);
    const std::vector<std::pair<std::string, int>> expected = {
        {"transitions", 1},
        {"outputs", 1},
        {"transitions", 2},
        {"outputs", 2},
        {"transitions", 4},
        {"outputs", 4},
    };
    ASSERT_EQ(tables.size(), expected.size());
    for (size_t k = 0; k < tables.size(); ++k) {
        const WrittenTable &t = tables[k];
        SCOPED_TRACE("mode " + std::to_string(t.mode) + " " + t.kind);
        EXPECT_EQ(t.kind, expected[k].first);
        EXPECT_EQ(t.mode, expected[k].second);
        ASSERT_EQ(t.rows.size(), t.stated_rows);
        for (size_t i = 0; i < t.rows.size(); ++i) {
            EXPECT_EQ(t.rows[i].number, static_cast<int>(i + 1));
            EXPECT_EQ(t.rows[i].values.size(), t.kind == "transitions" ? 4u : 3u);
        }
    }
}

// The readable columns of the transcription say what its values say: this
// checks the hand-copied values against the hand-copied reading, and the
// reader that the other tests print rows with.
TEST(StateTableTranscription, ReadingOfEveryRowMatchesItsValues) {
    for (const WrittenTable &t : parse_transcription(kStateTableRows)) {
        for (const WrittenRow &r : t.rows) {
            SCOPED_TRACE(row_name(t, r));
            if (r.values.size() != (t.kind == "transitions" ? 4u : 3u)) continue;
            const auto [first, second] = readable(t.kind, t.mode, r.values);
            EXPECT_EQ(first, r.first_text);
            EXPECT_EQ(second, r.second_text);
            if (t.kind == "outputs") {
                EXPECT_EQ(r.values[0], static_cast<uint32_t>(r.number - 1));
            }
        }
    }
}

// A scan loads the 18 table arrays; each of their rows is the written one, in
// the written order, with nothing dropped or added.
TEST_F(ProgramTest, EveryLoadedTableRowIsTheWrittenRow) {
    scan();
    const std::vector<WrittenTable> tables = parse_transcription(kStateTableRows);
    ASSERT_EQ(tables.size(), 6u);
    for (const WrittenTable &t : tables) {
        const std::vector<std::vector<uint32_t>> loaded = loaded_rows(p, t.kind, t.mode);
        SCOPED_TRACE("mode " + std::to_string(t.mode) + " " + t.kind);
        ASSERT_EQ(loaded.size(), t.rows.size());
        for (size_t i = 0; i < loaded.size(); ++i) {
            const auto [first, second] = readable(t.kind, t.mode, loaded[i]);
            EXPECT_EQ(loaded[i], t.rows[i].values)
                << row_name(t, t.rows[i]) << "\n  loaded: " << first << "; " << second;
        }
    }
}

}  // namespace
}  // namespace app_test
