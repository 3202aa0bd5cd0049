#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace testing_support
{

/** A state chunk as the plug-in writes one: JUCE's binary XML envelope
    ("VC2!", the text's length, the text, a zero byte) around the given text,
    which need not be valid XML. */
inline juce::MemoryBlock chunkFromXml (const juce::String& xml)
{
    juce::MemoryBlock chunk;
    const auto* utf8 = xml.toRawUTF8();
    const auto length = (juce::uint32) std::strlen (utf8);
    const juce::uint32 magic = 0x21324356;
    chunk.append (&magic, 4);
    chunk.append (&length, 4);
    chunk.append (utf8, length);
    chunk.append ("\0", 1);
    return chunk;
}

/** The component state a VST3 host keeps, as JUCE's hosting side frames it:
    the plug-in's chunk in base64 inside "VST3PluginState". */
inline juce::MemoryBlock hostStateFor (const juce::String& xml)
{
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (chunkFromXml (xml).toBase64Encoding());
    juce::MemoryBlock framed;
    juce::AudioProcessor::copyXmlToBinary (hostState, framed);
    return framed;
}

} // namespace testing_support
