// What the tests of the agents share: attribute vectors as the framework
// builds them for every call, and the lines the framework logged for the
// calling test (qenagfw_test.h), taken apart into their fields.
#ifndef QEN_TEST_AGENT_TEST_H
#define QEN_TEST_AGENT_TEST_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "qenagfw_test.h"

namespace agenttest {

// An attribute vector: (name, values) groups, writable value strings.
class AttrVec {
public:
    // Sets the values of name, in its place when it is there already.
    AttrVec& set(const std::string& name, std::vector<std::string> values)
    {
        for (auto& g : groups_)
            if (g.first == name) {
                g.second = std::move(values);
                return *this;
            }
        return add(name, std::move(values));
    }
    AttrVec& set(const std::string& name, const std::string& value)
    {
        return set(name, std::vector<std::string>{value});
    }
    // Appends a group name, even where one of that name is there already.
    AttrVec& add(const std::string& name, std::vector<std::string> values)
    {
        groups_.emplace_back(name, std::move(values));
        return *this;
    }
    AttrVec& add(const std::string& name, const std::string& value)
    {
        return add(name, std::vector<std::string>{value});
    }
    AttrVec& drop(const std::string& name)
    {
        for (size_t i = 0; i < groups_.size(); ++i)
            if (groups_[i].first == name)
                groups_.erase(groups_.begin() + static_cast<long>(i));
        return *this;
    }
    // A fresh vector, as the framework builds one for every call: name,
    // count, values, ..., NULL.
    char** build()
    {
        strings_.clear();
        ptrs_.clear();
        for (auto& g : groups_) {
            strings_.push_back(g.first);
            strings_.push_back(std::to_string(g.second.size()));
            for (auto& v : g.second)
                strings_.push_back(v);
        }
        for (auto& s : strings_)
            ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
        return ptrs_.data();
    }
    // The first value of name as the monitor left it in the last built
    // vector; "?" when there is none.
    std::string value_after(const std::string& name) const
    {
        for (size_t i = 0; i + 2 < ptrs_.size(); ++i)
            if (ptrs_[i] && name == ptrs_[i])
                return ptrs_[i + 2] ? ptrs_[i + 2] : "?";
        return "?";
    }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
    std::vector<std::string> strings_;
    std::vector<char*> ptrs_;
};

// One logged line.
struct Line {
    int kind = 0;  // QENAG_TEST_AGENT, _CONSOLE or _DEBUG
    int sev = -1;  // severity, or debug level
    int id = -1;   // message id (-1 on the debug log)
    std::string tag, file;
    std::string text;  // the message, after "line=N: "; the whole line without one
    std::string raw;   // the whole line
};

// The number after key in raw; -1 when key is not there.
inline int field_int(const std::string& raw, const char* key)
{
    size_t at = raw.find(key);
    return at == std::string::npos ? -1 : atoi(raw.c_str() + at + strlen(key));
}

// The word after key in raw; "" when key is not there.
inline std::string field_word(const std::string& raw, const char* key)
{
    size_t at = raw.find(key);
    if (at == std::string::npos)
        return "";
    at += strlen(key);
    return raw.substr(at, raw.find(' ', at) - at);
}

// The lines logged since the last call, taken apart.
inline std::vector<Line> take_log()
{
    std::vector<Line> out;
    for (const QENAgTestLine& l : QENAgTestTakeLog()) {
        Line line;
        line.kind = l.kind;
        line.raw = l.text;
        line.sev = field_int(l.text, l.kind == QENAG_TEST_DEBUG ? " level=" : " severity=");
        if (l.kind != QENAG_TEST_DEBUG)
            line.id = field_int(l.text, " id=");
        line.tag = field_word(l.text, " tag=");
        line.file = field_word(l.text, " file=");
        size_t colon = l.text.find(": ", l.text.find(" line="));
        line.text = colon == std::string::npos ? l.text : l.text.substr(colon + 2);
        out.push_back(line);
    }
    return out;
}

// The first line of kind with message id; null when there is none.
inline const Line* find_id(const std::vector<Line>& log, int kind, int id)
{
    for (const Line& l : log)
        if (l.kind == kind && l.id == id)
            return &l;
    return nullptr;
}

// The messages (agent log or console) with id.
inline std::vector<Line> with_id(const std::vector<Line>& log, int id)
{
    std::vector<Line> out;
    for (const Line& l : log)
        if (l.id == id)
            out.push_back(l);
    return out;
}

inline int count_id(const std::vector<Line>& log, int id)
{
    return static_cast<int>(with_id(log, id).size());
}

// A debug line says text.
inline bool has_debug(const std::vector<Line>& log, const std::string& text)
{
    for (const Line& l : log)
        if (l.kind == QENAG_TEST_DEBUG && l.text == text)
            return true;
    return false;
}

// The log as its lines, for failure messages.
inline std::string dump(const std::vector<Line>& log)
{
    std::string s;
    for (const Line& l : log)
        s += l.raw + "\n";
    return s;
}

} // namespace agenttest

#endif
