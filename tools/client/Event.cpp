/*
 * Stores an event's fields in a plain vector searched from the front, which keeps them in the
 * order they were first set. The set() overloads end in put(), and the typed getters go through
 * find() and answer with a fallback or an empty value when a field is missing or of an unsuitable
 * kind.
 */
#include "Event.h"

Event& Event::put(const std::string& key, Value value)
{
    // A key occurs only once: setting it again replaces the value but keeps the field's original
    // position.
    for (Field& field : fields) {
        if (field.key == key) {
            field.value = std::move(value);
            return *this;
        }
    }
    fields.push_back({key, std::move(value)});
    return *this;
}

const Event::Value* Event::find(const std::string& key) const
{
    for (const Field& field : fields)
        if (field.key == key)
            return &field.value;
    return nullptr;
}

std::string Event::text(const std::string& key) const
{
    const Value* v = find(key);
    if (v == nullptr)
        return "";
    if (const std::string* s = std::get_if<std::string>(v))
        return *s;
    // Integers are given in decimal, so 42 becomes "42"; a double, a bool or a list yields "".
    if (const long long* n = std::get_if<long long>(v))
        return std::to_string(*n);
    return "";
}

long long Event::number(const std::string& key, long long fallback) const
{
    const Value* v = find(key);
    if (v == nullptr)
        return fallback;
    if (const long long* n = std::get_if<long long>(v))
        return *n;
    // The cast cuts towards zero: 2.9 gives 2.
    if (const double* d = std::get_if<double>(v))
        return static_cast<long long>(*d);
    return fallback;
}

double Event::real(const std::string& key, double fallback) const
{
    const Value* v = find(key);
    if (v == nullptr)
        return fallback;
    if (const double* d = std::get_if<double>(v))
        return *d;
    if (const long long* n = std::get_if<long long>(v))
        return static_cast<double>(*n);
    return fallback;
}

bool Event::flag(const std::string& key) const
{
    const Value* v = find(key);
    const bool* b = v != nullptr ? std::get_if<bool>(v) : nullptr;
    return b != nullptr && *b;
}

std::vector<std::string> Event::list(const std::string& key) const
{
    const Value* v = find(key);
    const std::vector<std::string>* l = v != nullptr ? std::get_if<std::vector<std::string>>(v) : nullptr;
    return l != nullptr ? *l : std::vector<std::string>{};
}

bool Event::operator==(const Event& other) const
{
    // Order counts: the same fields set in a different sequence make unequal events.
    if (type != other.type || fields.size() != other.fields.size())
        return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key != other.fields[i].key || fields[i].value != other.fields[i].value)
            return false;
    return true;
}
