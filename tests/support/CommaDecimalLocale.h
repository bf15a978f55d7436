#pragma once

#include <clocale>
#include <cstring>
#include <locale>
#include <stdexcept>

namespace qvktest
{
// Puts the whole process, the C library and the C++ streams alike, into a locale whose decimal
// separator is a comma, as some hosts run; tools/setup.sh generates it. The classic "C" locale is
// back when the object goes. A test asserts isActive(): where the locale is missing, the test fails
// instead of passing in the very locale it means to rule out.
class CommaDecimalLocale
{
public:
    static constexpr const char* name = "de_DE.UTF-8";

    CommaDecimalLocale()
    {
        if (std::setlocale (LC_ALL, name) == nullptr)
            return;

        try
        {
            std::locale::global (std::locale (name));
        }
        catch (const std::runtime_error&)
        {
            return;
        }

        active = std::strcmp (std::localeconv()->decimal_point, ",") == 0;
    }

    ~CommaDecimalLocale()
    {
        std::locale::global (std::locale::classic());
        std::setlocale (LC_ALL, "C");
    }

    bool isActive() const { return active; }

    CommaDecimalLocale (const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator= (const CommaDecimalLocale&) = delete;

private:
    bool active = false;
};
} // namespace qvktest
