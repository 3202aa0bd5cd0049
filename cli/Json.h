#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qmz::cli
{
/** Writes one JSON document, indented two spaces a level. The caller pairs begin and end and puts a key before
    every value inside an object; strings are escaped (bytes that are not UTF-8 become U+FFFD, so any file name
    gives valid JSON) and numbers that are not finite are written as null. */
class JsonWriter
{
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();

    JsonWriter& key (std::string_view name);

    JsonWriter& string (std::string_view text);
    // A number with the given count of decimals, in every locale with a full stop.
    JsonWriter& number (double value, int decimals);
    JsonWriter& integer (std::int64_t value);
    JsonWriter& boolean (bool value);
    JsonWriter& null();

    // The document so far, ending in a line break once the outermost value is closed.
    const std::string& text() const noexcept { return out; }

private:
    void open (char bracket);
    void close (char bracket);
    void beforeValue();
    void lineBreak();
    void quote (std::string_view text);

    std::string out;
    std::vector<bool> empty; // per open level: nothing written in it yet
    bool afterKey = false;
};
} // namespace qmz::cli
