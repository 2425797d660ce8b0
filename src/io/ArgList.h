#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "lang/String.h"

class Process;

// An argument vector being built. Every entry becomes exactly one argument of the
// program, whatever blanks or quotes it holds: client text (volume IDs, paths) is
// added as a whole entry and never split, and nothing here reaches a shell.
class ArgList {
public:
    ArgList() = default;
    ArgList(std::initializer_list<String> args) : args_(args) {}

    ArgList& add(const String& arg);
    // Splits text at blanks and tabs (runs of them separate; empty words are
    // dropped) and adds each word unchanged. Only for configuration text.
    ArgList& addWords(const String& text);
    ArgList& addAll(const ArgList& other);

    // Adds every entry to the process, in order. Throws what Process::addArg throws.
    void addTo(Process& process) const;

    const std::vector<String>& items() const { return args_; }
    std::vector<std::string> strings() const;
    bool empty() const { return args_.empty(); }
    int size() const { return static_cast<int>(args_.size()); }

private:
    std::vector<String> args_;
};
