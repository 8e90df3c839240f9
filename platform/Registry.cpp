#include "Registry.h"

// What the registry keeps the same on every platform: the value types and their data
// bytes. Each platform's keys and values are in native/Registry_<platform>.cpp.

namespace Registry
{

juce::MemoryBlock dwordData (juce::uint32 value)
{
    const juce::uint8 bytes[] = { (juce::uint8) (value & 0xff),
                                  (juce::uint8) ((value >> 8) & 0xff),
                                  (juce::uint8) ((value >> 16) & 0xff),
                                  (juce::uint8) ((value >> 24) & 0xff) };
    return { bytes, sizeof (bytes) };
}

std::optional<juce::uint32> Value::asDword() const
{
    if (type != (juce::uint32) ValueType::dword || data.getSize() != 4)
        return std::nullopt;

    const auto* b = static_cast<const juce::uint8*> (data.getData());
    return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
}

} // namespace Registry
