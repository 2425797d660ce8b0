#pragma once

#include "lang/Object.h"
#include "lang/String.h"

#include <memory>

// One entry of the configuration's item table. The class of the value (Boolean,
// Integer or String) is fixed when the item is added and never changes.
struct ConfigItem {
    ConfigItem(const String& name, std::unique_ptr<Object> value)
        : name(name), value(std::move(value)) {}

    String name;
    std::unique_ptr<Object> value;
    // True until the value is assigned from the file or replaced by the reload;
    // some tool options are passed only when it is false.
    bool isDefault = true;
};
