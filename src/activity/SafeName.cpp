/*
 * Maps names many-to-one: "a/b" and "a_b" both give "a_b", while ".." gives "_..".
 */
#include "activity/SafeName.h"

#include <string>

String safeName(const String& name)
{
    std::string safe = name.str();
    for (char& c : safe) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    if (safe.empty() || safe == "." || safe == "..")
        safe = "_" + safe;
    return String(std::move(safe));
}
