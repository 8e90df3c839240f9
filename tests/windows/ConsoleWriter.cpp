// A small console program for the Windows report tests, standing in for the system's
// commands. It writes to standard output as console programs do into a pipe:
//
//   ConsoleWriter.exe --oem TEXT    TEXT in the OEM code page (WideCharToMultiByte, CP_OEMCP)
//   ConsoleWriter.exe --hex BYTES   the bytes given in hexadecimal, e.g. 0d0d0a
//   ConsoleWriter.exe --repeat N BYTES   those bytes N times over (long output)
//   ConsoleWriter.exe ARGS...       (under any other name too) "ran <own file name>" and
//                                   then each argument on a line of its own, in ASCII
//
// It has no C++ runtime beyond the C library's startup and uses only kernel32 and shell32.

#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace
{
    void writeOut (const std::string& bytes)
    {
        DWORD written = 0;
        WriteFile (GetStdHandle (STD_OUTPUT_HANDLE), bytes.data(), (DWORD) bytes.size(), &written, nullptr);
    }

    std::string oemBytes (const wchar_t* text)
    {
        const auto needed = WideCharToMultiByte (CP_OEMCP, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string bytes ((size_t) (needed > 0 ? needed : 1), '\0');
        WideCharToMultiByte (CP_OEMCP, 0, text, -1, bytes.data(), needed, nullptr, nullptr);
        bytes.pop_back();   // the terminating zero
        return bytes;
    }

    std::string ascii (const wchar_t* text)
    {
        std::string s;

        for (; *text != 0; ++text)
            s.push_back (*text < 0x80 ? (char) *text : '?');

        return s;
    }

    std::string fromHex (const wchar_t* hex)
    {
        std::string bytes;
        const auto digit = [] (wchar_t c) { return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10; };

        for (; hex[0] != 0 && hex[1] != 0; hex += 2)
            bytes.push_back ((char) (digit (hex[0]) * 16 + digit (hex[1])));

        return bytes;
    }
}

int main()
{
    int count = 0;
    auto** args = CommandLineToArgvW (GetCommandLineW(), &count);

    if (args == nullptr)
        return 2;

    const std::wstring mode = count > 1 ? args[1] : L"";

    if (mode == L"--oem" && count > 2)
    {
        writeOut (oemBytes (args[2]));
    }
    else if (mode == L"--hex" && count > 2)
    {
        writeOut (fromHex (args[2]));
    }
    else if (mode == L"--repeat" && count > 3)
    {
        const auto piece = fromHex (args[3]);
        std::string bytes;

        for (auto n = _wtoi (args[2]); n > 0; --n)
            bytes += piece;

        writeOut (bytes);
    }
    else
    {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW (nullptr, path, MAX_PATH);
        std::wstring name (path);
        name = name.substr (name.find_last_of (L"\\/") + 1);

        std::string text = "ran " + ascii (name.c_str()) + "\r\n";

        for (int i = 1; i < count; ++i)
            text += ascii (args[i]) + "\r\n";

        writeOut (text);
    }

    LocalFree (args);
    return 0;
}
