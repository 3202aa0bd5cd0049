#include "offline/CurveFiles.h"

#include "analysis/LearnCore.h"
#include "offline/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qmz::offline
{
namespace
{
    std::string trim (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t\r\n\f\v");
        if (first == std::string::npos)
            return {};
        return s.substr (first, s.find_last_not_of (" \t\r\n\f\v") - first + 1);
    }

    std::string lowerAscii (std::string s)
    {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return s;
    }

    // Exactly one finite number, read the same in every locale; a decimal comma is read when allowed.
    bool number (std::string field, double& value, bool decimalComma)
    {
        field = trim (field);
        if (decimalComma)
            std::replace (field.begin(), field.end(), ',', '.');
        if (!field.empty() && field[0] == '+')
            field = field.substr (1);
        if (field.empty())
            return false;
        double v = 0.0;
        const auto* end = field.data() + field.size();
        const auto [ptr, ec] = std::from_chars (field.data(), end, v);
        if (ec != std::errc() || ptr != end || !std::isfinite (v))
            return false;
        value = v;
        return true;
    }

    std::vector<std::string> split (const std::string& line, char separator)
    {
        std::vector<std::string> fields;
        std::string field;
        for (char c : line)
        {
            if (c == separator)
            {
                fields.push_back (field);
                field.clear();
            }
            else
                field += c;
        }
        fields.push_back (field);
        return fields;
    }

    std::vector<std::string> splitSpaces (const std::string& line)
    {
        std::vector<std::string> fields;
        std::istringstream words (line);
        for (std::string w; words >> w;)
            fields.push_back (w);
        return fields;
    }

    std::vector<std::string> lines (const std::string& text)
    {
        std::vector<std::string> out;
        std::string line;
        for (size_t i = 0; i < text.size(); ++i)
        {
            const char c = text[i];
            if (c == '\n' || c == '\r')
            {
                out.push_back (line);
                line.clear();
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            }
            else
                line += c;
        }
        if (!line.empty())
            out.push_back (line);
        return out;
    }

    std::string shortNumber (double v)
    {
        std::ostringstream s;
        s.imbue (std::locale::classic());
        s << v;
        return s.str();
    }

    // Built by appending: GCC 12 warns falsely about a short literal added in front of a string.
    std::string inQuotes (const std::string& text)
    {
        std::string q (1, '"');
        q.append (text);
        q.push_back ('"');
        return q;
    }

    struct Checker
    {
        std::string label;
        CurveRead& read;
        std::vector<int> lineOf;

        bool failAt (int line, const std::string& what)
        {
            read.points.clear();
            read.error = label + (line > 0 ? " line " + std::to_string (line) : std::string()) + ": " + what;
            return false;
        }

        bool add (int line, double hz, double db)
        {
            if (!(hz >= curveLowestHz && hz <= curveHighestHz))
                return failAt (line, "the frequency " + shortNumber (hz) + " Hz is outside 10 Hz to 24 kHz.");
            if (!read.points.empty() && !(hz > read.points.back().first))
                return failAt (line, "the frequency " + shortNumber (hz) + " Hz does not rise above the " +
                                         shortNumber (read.points.back().first) + " Hz before it.");
            read.points.emplace_back (hz, db);
            lineOf.push_back (line);
            return true;
        }

        // Levels may be absolute (a measurement's SPL) or relative; what counts is how far they stray from the
        // curve's own middle, the median, which one wild line cannot move.
        bool levelsClose()
        {
            std::vector<double> levels;
            for (const auto& p : read.points)
                levels.push_back (p.second);
            std::sort (levels.begin(), levels.end());
            const size_t k = levels.size();
            const double middle = k % 2 == 1 ? levels[k / 2] : 0.5 * (levels[k / 2 - 1] + levels[k / 2]);
            for (size_t i = 0; i < read.points.size(); ++i)
                if (std::abs (read.points[i].second - middle) > curveLevelLimitDb)
                    return failAt (lineOf[i], "the level " + shortNumber (read.points[i].second) + " dB lies " +
                                                  shortNumber (std::round (std::abs (read.points[i].second - middle))) +
                                                  " dB from the curve's middle (" + shortNumber (middle) +
                                                  " dB); a target stays within 40 dB of it.");
            return true;
        }

        bool enough()
        {
            if ((int) read.points.size() < curveFewestPoints)
                return failAt (0, "it holds " + std::to_string (read.points.size()) +
                                      (read.points.size() == 1 ? " point" : " points") +
                                      "; a curve needs at least 3 (frequency and level).");
            return levelsClose();
        }
    };

    bool graphicEq (const std::string& line, int lineNumber, Checker& check)
    {
        const auto body = line.substr (line.find (':') + 1);
        for (const auto& piece : split (body, ';'))
        {
            const auto pair = splitSpaces (piece);
            if (pair.empty())
                continue;
            double hz = 0.0, db = 0.0;
            if (pair.size() != 2 || !number (pair[0], hz, false) || !number (pair[1], db, false))
                return check.failAt (lineNumber, inQuotes (trim (piece)) +
                                                     " in the GraphicEQ line is not a frequency and a level.");
            if (!check.add (lineNumber, hz, db))
                return false;
        }
        return check.enough();
    }
} // namespace

CurveRead readCurveText (const std::string& textIn, const std::string& label, const std::string& column)
{
    CurveRead read;
    Checker check{ label, read, {} };
    const std::string text = textIn.rfind ("\xEF\xBB\xBF", 0) == 0 ? textIn.substr (3) : textIn;
    const auto all = lines (text);

    for (size_t i = 0; i < all.size(); ++i)
        if (lowerAscii (trim (all[i])).rfind ("graphiceq:", 0) == 0)
        {
            graphicEq (trim (all[i]), (int) i + 1, check);
            return read;
        }

    int levelField = 1;
    bool columnByName = false;
    if (!column.empty())
    {
        double n = 0.0;
        if (number (column, n, false))
        {
            if (n != std::floor (n) || n < 2.0 || n > 64.0)
            {
                check.failAt (0, "the column " + column + " cannot be a level's: use 2 or more (1 is the frequency).");
                return read;
            }
            levelField = (int) n - 1;
        }
        else
            columnByName = true;
    }

    bool headerSeen = false;
    std::vector<std::string> header;
    for (size_t i = 0; i < all.size(); ++i)
    {
        const int lineNumber = (int) i + 1;
        const auto line = trim (all[i]);
        if (line.empty() || line[0] == '*' || line[0] == '#')
            continue;

        const bool semicolons = line.find (';') != std::string::npos;
        const bool commas = !semicolons && line.find (',') != std::string::npos;
        auto fields = semicolons ? split (line, ';') : commas ? split (line, ',') : splitSpaces (line);
        for (auto& f : fields)
            f = trim (f);
        // A separator at the end of the line ("100;2.5;") leaves an empty last field.
        if (fields.size() > 2 && fields.back().empty())
            fields.pop_back();

        double hz = 0.0;
        if (!number (fields[0], hz, semicolons))
        {
            if (!headerSeen && read.points.empty())
            {
                headerSeen = true;
                header = fields;
                continue;
            }
            check.failAt (lineNumber, inQuotes (line) + " is not a frequency and a level.");
            return read;
        }

        if (columnByName)
        {
            const auto it = std::find_if (header.begin(), header.end(),
                                          [&] (const std::string& h) { return lowerAscii (h) == lowerAscii (column); });
            if (it == header.end() || it == header.begin())
            {
                std::string names;
                for (size_t h = 1; h < header.size(); ++h)
                    names += (names.empty() ? "" : ", ") + header[h];
                check.failAt (0, "there is no column " + inQuotes (column) +
                                     (names.empty() ? " (the file has no header line)." : " (it has " + names + ")."));
                return read;
            }
            levelField = (int) (it - header.begin());
            columnByName = false;
        }

        double db = 0.0;
        if ((int) fields.size() <= levelField)
        {
            check.failAt (lineNumber, inQuotes (line) + " has no level" +
                                          (levelField > 1 ? " in column " + std::to_string (levelField + 1) : "") +
                                          ".");
            return read;
        }
        if (!number (fields[(size_t) levelField], db, semicolons))
        {
            check.failAt (lineNumber, inQuotes (fields[(size_t) levelField]) + " is not a level in dB.");
            return read;
        }
        if (!check.add (lineNumber, hz, db))
            return read;
    }
    check.enough();
    return read;
}

CurveRead readCurveFile (const std::filesystem::path& file, const std::string& column)
{
    CurveRead read;
    std::error_code error;
    if (!std::filesystem::is_regular_file (file, error))
    {
        read.error = quoted (file) + " does not exist or is not a file.";
        return read;
    }
    const auto size = std::filesystem::file_size (file, error);
    if (error || size >= maxCurveFileBytes)
    {
        read.error = quoted (file) + " is too large to be a curve file (" + std::to_string (size) +
                     " bytes; it must be under 64 KB).";
        return read;
    }
    std::ifstream in (file, std::ios::binary);
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
    {
        read.error = quoted (file) + " could not be read.";
        return read;
    }
    return readCurveText (text, quoted (file), column);
}

corvanel::Curve targetFromPoints (const std::vector<std::pair<double, double>>& points, const std::string& name)
{
    const auto levelAt = [&] (double hz)
    {
        if (points.empty())
            return 0.0;
        if (hz <= points.front().first)
            return points.front().second;
        if (hz >= points.back().first)
            return points.back().second;
        const auto hi = std::lower_bound (points.begin(), points.end(), hz,
                                          [] (const std::pair<double, double>& p, double f) { return p.first < f; });
        const auto lo = hi - 1;
        const double t = std::log (hz / lo->first) / std::log (hi->first / lo->first);
        return lo->second + t * (hi->second - lo->second);
    };

    // The band's own width, a twelfth of an octave either side, evenly on a log scale: a dense measurement's ripple
    // counts as the analyser would hear it, not by where a band's centre happens to fall.
    constexpr int steps = 9;
    corvanel::Spectrum bands{};
    const auto& c = corvanel::centres();
    for (size_t m = 0; m < bands.size(); ++m)
    {
        double sum = 0.0;
        for (int k = 0; k < steps; ++k)
            sum += levelAt (c[m] * std::pow (2.0, ((double) k / (steps - 1) - 0.5) / 12.0));
        bands[m] = (float) (sum / steps);
    }
    auto curve = corvanel::mineCurveFrom (bands);
    curve.name = name;
    return curve;
}

std::string curveTable (const corvanel::Curve& curve)
{
    std::string text = "frequency_hz,level_db\n";
    for (const auto& [hz, db] : curve.points)
    {
        text += fixed (hz, 2) + "," + fixed (db, 2) + "\n";
    }
    return text;
}
} // namespace qmz::offline
