#pragma once

#include <array>

#include "lang/String.h"

// The languages a browser accepts, best first. Holds at most maxEntries items;
// items of equal quality keep the order in which they arrived.
class AcceptLanguage {
public:
    static constexpr int maxEntries = 20;

    struct Entry {
        char language[2];  // "a".."z"
        char country[2];   // "A".."Z", or two blanks when the item named none
        int quality;       // q=1 or none: 100, q=0.5: 50

        bool hasCountry() const { return country[0] != ' '; }
    };

    AcceptLanguage();
    AcceptLanguage(const AcceptLanguage& other) = default;
    AcceptLanguage& operator=(const AcceptLanguage& other) = default;
    ~AcceptLanguage();

    // Parses one item of an Accept-Language value ("de-AT", "en;q=0.8") and inserts
    // it behind every entry of equal or higher quality. A malformed item, or any item
    // once the list is full, is ignored without a word.
    void add(const String& item);

    int count() const { return count_; }
    // Entries 0 .. count() - 1.
    const Entry& entry(int index) const { return entries_.at(static_cast<std::size_t>(index)); }

    // The page language and its country, once chosen; empty before.
    String language;
    String country;

private:
    std::array<Entry, maxEntries> entries_{};
    int count_ = 0;
};
