// What the client tells its user: one event with a type and named fields, shown
// by ProgressDisplay as text and by JsonEvents as one JSON object per line.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

struct Event {
    using Value = std::variant<std::string, long long, double, bool, std::vector<std::string>>;
    struct Field {
        std::string key;
        Value value;
    };

    explicit Event(std::string eventType = "") : type(std::move(eventType)) {}

    // One overload per kind, so that a bool or a double never turns into an integer.
    Event& set(const std::string& key, const std::string& text) { return put(key, Value(text)); }
    Event& set(const std::string& key, const char* text) { return put(key, Value(std::string(text))); }
    Event& set(const std::string& key, int number) { return put(key, Value(static_cast<long long>(number))); }
    Event& set(const std::string& key, long number) { return put(key, Value(static_cast<long long>(number))); }
    Event& set(const std::string& key, long long number) { return put(key, Value(number)); }
    Event& set(const std::string& key, double number) { return put(key, Value(number)); }
    Event& set(const std::string& key, bool on) { return put(key, Value(on)); }
    Event& set(const std::string& key, const std::vector<std::string>& items) { return put(key, Value(items)); }

    bool has(const std::string& key) const { return find(key) != nullptr; }
    std::string text(const std::string& key) const;
    long long number(const std::string& key, long long fallback = -1) const;
    double real(const std::string& key, double fallback = -1) const;
    bool flag(const std::string& key) const;
    std::vector<std::string> list(const std::string& key) const;

    bool operator==(const Event& other) const;

    std::string type;
    std::vector<Field> fields;

private:
    Event& put(const std::string& key, Value value);
    const Value* find(const std::string& key) const;
};

// Receives the events of one run.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void report(const Event& event) = 0;
};
