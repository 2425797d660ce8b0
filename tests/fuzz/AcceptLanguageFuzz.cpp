// Accept-Language items, as the request parser hands them over one by one.
#include "FuzzInput.h"
#include "lang/Exception.h"
#include "web/AcceptLanguage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AcceptLanguage languages;
    for (const std::string& item : fuzz::lines(data, size)) {
        try {
            languages.add(String(item));
        } catch (const Exception&) {
        }
    }
    for (int i = 0; i < languages.count(); ++i)
        languages.entry(i).hasCountry();
    return 0;
}
