/*
 * Gathers program arguments in one vector, in call order. The adding methods return the list
 * itself, so calls can be chained, and addTo or strings then passes the entries on.
 */
#include "io/ArgList.h"

#include "io/Process.h"

ArgList& ArgList::add(const String& arg)
{
    args_.push_back(arg);
    return *this;
}

ArgList& ArgList::addWords(const String& text)
{
    const std::string& s = text.str();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        // Trailing blanks leave start at the end of the text, and this test keeps them from adding
        // an empty word.
        if (i > start)
            args_.emplace_back(s.substr(start, i - start));
    }
    return *this;
}

ArgList& ArgList::addAll(const ArgList& other)
{
    args_.insert(args_.end(), other.args_.begin(), other.args_.end());
    return *this;
}

void ArgList::addTo(Process& process) const
{
    for (const String& arg : args_)
        process.addArg(arg);
}

std::vector<std::string> ArgList::strings() const
{
    std::vector<std::string> result;
    result.reserve(args_.size());
    for (const String& arg : args_)
        result.push_back(arg.str());
    return result;
}
