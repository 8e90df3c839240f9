#pragma once

// Text as the recorders of what a screen reader is told write it (NotificationRecorder.cpp
// in the probe, ReaderStandIn.cpp in the prefix): UTF-8, in double quotes, with line
// breaks, quotes and backslashes escaped as C does, so that one line holds one record.

#include <windows.h>
#include <ole2.h>

#include <string>

namespace recorded
{
    inline std::string utf8 (const wchar_t* text, int length)
    {
        if (text == nullptr)
            return "(null)";

        const int n = WideCharToMultiByte (CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
        std::string s ((size_t) (n > 0 ? n : 0), '\0');

        if (n > 0)
            WideCharToMultiByte (CP_UTF8, 0, text, length, &s[0], n, nullptr, nullptr);

        return s;
    }

    inline std::string quoted (const std::string& s)
    {
        std::string r = "\"";

        for (const char c : s)
        {
            if (c == '\n')       r += "\\n";
            else if (c == '\r')  r += "\\r";
            else if (c == '"')   r += "\\\"";
            else if (c == '\\')  r += "\\\\";
            else                 r += c;
        }

        return r + "\"";
    }

    inline std::string bstr (BSTR b)
    {
        return b == nullptr ? "(null)" : quoted (utf8 (b, (int) SysStringLen (b)));
    }
}
