#pragma once

/** Whether a state chunk's text can safely be handed to JUCE's XML reader.

    The reader trusts its text. On a damaged UTF-8 sequence it reads past the
    end of the chunk; a processing instruction followed by text inside an
    element sends it round in an endless loop; and it calls itself once for
    every level of nesting, so a chunk nested many thousands of levels deep
    overflows the stack. Any of them would crash or hang the host while it
    opens the project. The plug-in writes none of these (its own chunks are
    two elements deep), so a chunk that holds one is refused before it gets
    there, like any other unreadable one.

    data and sizeInBytes are the whole chunk as the host hands it over, the
    envelope included; a chunk without readable text passes, since JUCE's
    envelope reader reads nothing from it then. */
bool stateChunkIsSafeToParse (const void* data, int sizeInBytes);

/** Elements nested deeper than this are refused. */
inline constexpr int maxStateNesting = 16;
