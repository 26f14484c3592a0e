/* The registry held to its fixed facts. The family tables in host/ are the one place a
 * built-in's id, name, result, argument format and safe-mode rule are written; registry.txt
 * lists every id as they have it, so a row that changes fails here with a diff until the
 * listing is changed too, on purpose. The other tests check what a listing cannot show:
 * unique names and ids, sound formats, and every row reachable from a script. */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/zelmain.h"

namespace {

std::vector<const BiRow*> AllRows()
{
    std::vector<const BiRow*> rows;
    for (const BiRows* f : bi_Families())
        for (size_t i = 0; i < f->count; i++)
            rows.push_back(&f->rows[i]);
    return rows;
}

const char* SafeWord(BiSafe s)
{
    switch (s) {
    case BI_SAFE_WORKS: return "works";
    case BI_SAFE_NONE: return "no effect";
    case BI_SAFE_CONFINED: return "confined";
    case BI_SAFE_CAPPED: return "capped";
    case BI_SAFE_LISTED: return "listed";
    case BI_SAFE_READS: return "reads only";
    }
    return "?";
}

/* The rows as registry.txt lists them: every id 0 to BI_MAX_ID in order, each row on a line
 * of its own (two rows with one id give two lines), an id without a row "(unassigned)", and
 * rows with ids outside the range after them. */
std::string Listing()
{
    std::multimap<int, const BiRow*> byId;
    for (const BiRow* r : AllRows())
        byId.emplace(r->id, r);
    std::string out;
    auto line = [&](const BiRow& r) {
        out += std::to_string(r.id) + " " + r.name + " " + r.result + " " +
               (r.format[0] ? r.format : "(none)") + " " + SafeWord(r.safe) + "\n";
    };
    for (int id = 0; id <= BI_MAX_ID; id++) {
        auto [from, to] = byId.equal_range(id);
        if (from == to)
            out += std::to_string(id) + " (unassigned)\n";
        for (auto it = from; it != to; ++it)
            line(*it->second);
    }
    for (const auto& [id, r] : byId)
        if (id < 0 || id > BI_MAX_ID)
            line(*r);
    return out;
}

/* registry.txt without its comment and blank lines, every run of blanks as one. */
std::string GoldenListing()
{
    std::ifstream in(REGISTRY_TXT);
    EXPECT_TRUE(in) << "cannot read " << REGISTRY_TXT;
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string word, joined;
        while (words >> word)
            joined += (joined.empty() ? "" : " ") + word;
        if (!joined.empty())
            out += joined + "\n";
    }
    return out;
}

TEST(Registry, RowsMatchTheListing)
{
    EXPECT_EQ(Listing(), GoldenListing())
        << "A registry row differs from tests/host/registry.txt: if the change is meant, make "
           "it there too (and in docs/scripting.md).";
}

TEST(Registry, NamesAndIdsAreUniqueAndEveryIdIsReachable)
{
    std::set<std::string> names;
    std::set<int> ids;
    for (const BiRow* r : AllRows()) {
        EXPECT_TRUE(names.insert(r->name).second) << "two rows named " << r->name;
        EXPECT_TRUE(ids.insert(r->id).second) << "two rows with id " << r->id;
        EXPECT_NE(r->handler, nullptr) << r->name;
    }
    if (HasFailure())
        return; /* the registry has been refused: every look-up below would fail too */
    /* The dispatcher's view: each row under its id, nothing outside the rows. */
    for (const BiRow* r : AllRows())
        EXPECT_EQ(bi_RowById(r->id), r) << r->name;
    for (int id = -1; id <= BI_MAX_ID + 1; id++) {
        if (!ids.count(id)) {
            EXPECT_EQ(bi_RowById(id), nullptr) << id;
        }
    }
}

/* What the interpreter's argument check can carry out: "-" alone for a variable, else letters
 * S I B (required), s i b o (optional), and '>' once at the end after a letter. A required
 * letter after an optional one would never be enforced. */
bool SoundFormat(const char* f)
{
    if (strcmp(f, "-") == 0)
        return true;
    bool optional = false;
    for (const char* p = f; *p; p++) {
        if (*p == '>')
            return p != f && p[1] == '\0';
        if (!strchr("SIBsibo", *p))
            return false;
        if (isupper((unsigned char)*p) && optional)
            return false;
        optional = optional || !isupper((unsigned char)*p);
    }
    return true;
}

TEST(Registry, NamesResultsAndFormatsAreSound)
{
    const struct {
        const char* format;
        bool sound;
    } cases[] = {{"", true},     {"-", true},   {"So>", true}, {"SIs", true}, {"sss", true},
                 {">", false},   {"S>>", false}, {"S>I", false}, {"sI", false}, {"S-", false},
                 {"-S", false},  {"SX", false}};
    for (const auto& c : cases)
        EXPECT_EQ(SoundFormat(c.format), c.sound) << c.format;

    for (const BiRow* r : AllRows()) {
        EXPECT_TRUE(SoundFormat(r->format)) << r->name << " " << r->format;
        EXPECT_TRUE(r->result == 'I' || r->result == 'S') << r->name;
        bool name = islower((unsigned char)r->name[0]);
        for (const char* p = r->name; *p; p++)
            name = name && (islower((unsigned char)*p) || isdigit((unsigned char)*p) || *p == '_');
        EXPECT_TRUE(name) << "'" << r->name << "' is not a script name";
    }
}

TEST(Registry, EveryRowIsRegisteredWithTheInterpreter)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(bi_Open(), 0);
    testing::internal::GetCapturedStdout();
    for (const BiRow* r : AllRows()) {
        /* A variable reads through the dispatcher; a function only has to be there. */
        bool variable = strcmp(r->format, "-") == 0;
        std::string text = std::string(variable ? "return " : "return type(") + r->name +
                           (variable ? " ~= nil" : ") == 'function'") + " and 1 or 0";
        const char* line = text.c_str();
        ASSERT_EQ(zelRunText(bi_Instance(), &line, 1, nullptr), ZEL_OK) << text;
        int32_t found = -1;
        ZelTag t[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&found}, {ZEL_TAG_END, 0}};
        zelSend(bi_Instance(), t);
        EXPECT_EQ(found, 1) << r->name;
    }
    bi_Close();
}

}  // namespace
