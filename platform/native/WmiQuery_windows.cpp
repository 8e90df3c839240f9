#include "platform/SystemCommands.h"

#include "platform/native/WindowsHeaders.h"

#include <oleauto.h>
#include <wbemidl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/*  A WMI query answered in this process, for the report's video section where WMIC is
    gone. It relies on:

    - "IWbemLocator::ConnectServer method": a connection to a namespace of the local
      computer with the caller's own credentials (all of them null);
      WBEM_FLAG_CONNECT_USE_MAX_WAIT bounds the call to two minutes.
    - "Setting the Security on IWbemServices and Other Proxies" / "CoSetProxyBlanket
      function": WMI wants the impersonation level "impersonate" on the proxy; where the
      object is no proxy (an in-process provider) there is nothing to set.
    - "IWbemServices::ExecQuery method" with WBEM_FLAG_FORWARD_ONLY |
      WBEM_FLAG_RETURN_IMMEDIATELY (semisynchronous), and "IEnumWbemClassObject::Next
      method", whose time-out returns WBEM_S_TIMEDOUT, so the enumeration looks at the
      stop request between waits.
    - "IWbemClassObject::BeginEnumeration" with WBEM_FLAG_NONSYSTEM_ONLY and
      "IWbemClassObject::Next": every property but the system ones (__CLASS, __PATH...),
      with its value and CIM type.
    - "CIMTYPE_ENUMERATION": the CIM type that IWbemClassObject::Next reports beside each
      value says how a number reads, not the VARIANT type alone: WMI hands an unsigned
      32-bit value over in a VT_I4 (and 64-bit integers as strings).

    The query runs on a thread of its own, in the multithreaded apartment, so that the
    calling thread's COM state does not matter and a call that does not return in time
    cannot hold up the report: the capture returns at its time limit or stop request and
    leaves the thread to finish on its own, with the answer it writes kept alive by the
    thread's share of it.
*/

namespace SystemCommands
{

namespace
{
    /** What the query thread has answered so far, shared with the capture waiting for it. */
    struct Answer
    {
        explicit Answer (size_t capacityToUse) : capacity (capacityToUse) {}

        const size_t capacity;

        std::mutex lock;
        std::string text;       // UTF-8, one whole line at a time
        bool answered = false;  // the query was accepted: text is its answer (so far)

        std::atomic<bool> cancelled { false };
        juce::WaitableEvent finished;

        /** Adds a line unless the text is already full; false once it is. */
        bool append (const std::string& line)
        {
            const std::lock_guard<std::mutex> hold (lock);

            if (text.size() >= capacity)
                return false;

            text += line;
            return text.size() < capacity;
        }
    };

    /** Releases a COM interface when it goes. */
    template <typename Interface>
    struct ComPointer
    {
        Interface* p = nullptr;

        ComPointer() = default;
        ~ComPointer()                           { if (p != nullptr) p->Release(); }
        ComPointer (const ComPointer&) = delete;
        ComPointer& operator= (const ComPointer&) = delete;

        Interface* operator->() const           { return p; }
        void** out()                            { return reinterpret_cast<void**> (&p); }
    };

    /** A BSTR for the call, freed when it goes. */
    struct Bstr
    {
        explicit Bstr (const juce::String& s) : b (SysAllocString (s.toWideCharPointer())) {}
        ~Bstr()                                 { SysFreeString (b); }
        Bstr (const Bstr&) = delete;
        Bstr& operator= (const Bstr&) = delete;

        BSTR b;
    };

    juce::String fromBstr (BSTR b)
    {
        return b == nullptr ? juce::String() : juce::String (b, (size_t) SysStringLen (b));
    }

    /** A scalar value as WMIC and PowerShell show it: numbers in decimal, booleans as
        True or False, strings as they are, a null value as nothing.
    */
    juce::String scalarText (const VARIANT& value, CIMTYPE type)
    {
        switch (V_VT (&value))
        {
            case VT_EMPTY:
            case VT_NULL:   return {};
            case VT_BSTR:   return fromBstr (V_BSTR (&value));
            case VT_BOOL:   return V_BOOL (&value) != VARIANT_FALSE ? "True" : "False";
            case VT_I1:     return juce::String ((int) V_I1 (&value));
            case VT_UI1:    return juce::String ((int) V_UI1 (&value));
            case VT_I2:     return type == CIM_UINT16 ? juce::String ((int) (juce::uint16) V_I2 (&value)) : juce::String ((int) V_I2 (&value));
            case VT_UI2:    return juce::String ((int) V_UI2 (&value));
            case VT_I4:     return type == CIM_UINT32 ? juce::String ((juce::uint32) V_I4 (&value)) : juce::String ((int) V_I4 (&value));
            case VT_UI4:    return juce::String ((juce::uint32) V_UI4 (&value));
            case VT_I8:     return juce::String ((juce::int64) V_I8 (&value));
            case VT_UI8:    return juce::String ((juce::uint64) V_UI8 (&value));
            case VT_R4:     return juce::String ((double) V_R4 (&value));
            case VT_R8:     return juce::String (V_R8 (&value));
            default:        break;
        }

        // Anything else as COM turns it into text, in no user's locale.
        VARIANT asText;
        VariantInit (&asText);
        juce::String text;

        if (SUCCEEDED (VariantChangeTypeEx (&asText, const_cast<VARIANT*> (&value), LOCALE_INVARIANT, VARIANT_ALPHABOOL, VT_BSTR)))
            text = fromBstr (V_BSTR (&asText));

        VariantClear (&asText);
        return text;
    }

    /** A value, an array as "{a, b, c}" as PowerShell lists it. */
    juce::String valueText (const VARIANT& value, CIMTYPE type)
    {
        if ((V_VT (&value) & VT_ARRAY) == 0)
            return scalarText (value, type);

        const auto elementType = (VARTYPE) (V_VT (&value) & ~(VT_ARRAY | VT_BYREF));
        const auto elementCimType = (CIMTYPE) (type & ~CIM_FLAG_ARRAY);
        auto* array = V_ARRAY (&value);
        LONG lower = 0, upper = -1;

        if (array == nullptr || FAILED (SafeArrayGetLBound (array, 1, &lower)) || FAILED (SafeArrayGetUBound (array, 1, &upper)))
            return {};

        juce::StringArray items;

        for (auto i = lower; i <= upper; ++i)
        {
            VARIANT element;
            VariantInit (&element);

            // "SafeArrayGetElement function": copies the element (a BSTR or VARIANT anew)
            // into the storage given, which for a scalar is the VARIANT's value union.
            const auto into = elementType == VT_VARIANT ? (void*) &element : (void*) &V_I8 (&element);

            if (SUCCEEDED (SafeArrayGetElement (array, &i, into)))
            {
                if (elementType != VT_VARIANT)
                    V_VT (&element) = elementType;

                items.add (scalarText (element, elementCimType));
            }

            VariantClear (&element);
        }

        return "{" + items.joinIntoString (", ") + "}";
    }

    /** One instance's lines; false once the answer is full. */
    bool appendInstance (Answer& answer, IWbemClassObject& object, bool first)
    {
        if (! first && ! answer.append ("\r\n"))
            return false;

        if (FAILED (object.BeginEnumeration (WBEM_FLAG_NONSYSTEM_ONLY)))
            return true;

        bool room = true;
        BSTR name = nullptr;
        VARIANT value;
        VariantInit (&value);
        CIMTYPE type = 0;

        while (room && object.Next (0, &name, &value, &type, nullptr) == WBEM_S_NO_ERROR)
        {
            const auto line = propertyLine (fromBstr (name), valueText (value, type));
            room = answer.append (line.toStdString());

            SysFreeString (name);
            name = nullptr;
            VariantClear (&value);
        }

        object.EndEnumeration();
        return room;
    }

    void ask (Answer& answer, const juce::String& wmiNamespace, const juce::String& query)
    {
        ComPointer<IWbemLocator> locator;
        ComPointer<IWbemServices> services;
        ComPointer<IEnumWbemClassObject> instances;

        if (FAILED (CoCreateInstance (CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.out())))
            return;

        const Bstr name (wmiNamespace);

        if (FAILED (locator->ConnectServer (name.b, nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                                            nullptr, nullptr, &services.p)))
            return;

        CoSetProxyBlanket (services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

        const Bstr language ("WQL"), text (query);

        if (FAILED (services->ExecQuery (language.b, text.b, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, &instances.p)))
            return;

        CoSetProxyBlanket (instances.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

        for (bool first = true; ! answer.cancelled;)
        {
            ComPointer<IWbemClassObject> object;
            ULONG returned = 0;
            const auto result = instances->Next (pollIntervalMs, 1, &object.p, &returned);

            if (result == WBEM_S_TIMEDOUT)
                continue;

            // A query that WMI refuses (an unknown class, bad WQL) may say so only here.
            if (FAILED (result))
                break;

            {
                const std::lock_guard<std::mutex> hold (answer.lock);
                answer.answered = true;
            }

            if (returned == 0 || ! appendInstance (answer, *object.p, std::exchange (first, false)))
                break;
        }
    }
}

std::optional<Captured> queryWmi (const juce::String& wmiNamespace, const juce::String& query,
                                  char* dest, size_t capacity, int timeLimitMs,
                                  const std::function<bool()>& shouldStop)
{
    auto answer = std::make_shared<Answer> (capacity);

    std::thread asking ([answer, wmiNamespace, query]
    {
        const auto initialised = SUCCEEDED (CoInitializeEx (nullptr, COINIT_MULTITHREADED));

        ask (*answer, wmiNamespace, query);

        if (initialised)
            CoUninitialize();

        answer->finished.signal();
    });

    const auto start = juce::Time::getMillisecondCounter();
    bool timedOut = false;
    bool finished = false;

    for (;;)
    {
        const auto remaining = timeLimitMs - (int) (juce::Time::getMillisecondCounter() - start);

        if (shouldStop && shouldStop())
            break;

        if (remaining <= 0)
        {
            timedOut = true;
            break;
        }

        if (answer->finished.wait (juce::jmin (pollIntervalMs, remaining)))
        {
            finished = true;
            break;
        }
    }

    answer->cancelled = true;

    if (finished)
        asking.join();
    else
        asking.detach();

    const std::lock_guard<std::mutex> hold (answer->lock);

    // Whatever stopped it, a query that WMI never accepted has nothing to say.
    if (finished && ! answer->answered)
        return {};

    const auto& text = answer->text;
    auto size = juce::jmin (text.size(), capacity);

    while (size > 0 && size < text.size() && ((juce::uint8) text[size] & 0xc0) == 0x80)
        --size;

    std::memcpy (dest, text.data(), size);
    return Captured { size, timedOut, size < text.size() || text.size() >= capacity };
}

} // namespace SystemCommands
