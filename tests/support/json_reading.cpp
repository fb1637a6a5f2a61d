/*
 * Has Python parse a JSON text and keeps the result as a map from path to typed value. The
 * constructor does all the work: it writes the text and the script to a scratch folder, runs
 * python3 and splits its tab-separated output. The typed getters all look values up through At and
 * report a wrong type as a failed gtest expectation, not an exception, so a test carries on with a
 * fallback value.
 */
#include "tests/support/json_reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace {

// Reads the document on its standard input and prints one line per value:
// path, type and the value (a string as the hex of its bytes).
const char* const kFlatten = R"(
import json, sys
raw = sys.stdin.buffer.read()
text = raw.decode('utf-8')
if not text.endswith('\n'):
    sys.exit('the document does not end in a newline')
def unique(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError('a key twice in an object: %r' % keys)
    return dict(pairs)
document = json.loads(text, object_pairs_hook=unique)
def as_bytes(value):
    try:
        return value.encode('utf-8', 'surrogateescape')
    except UnicodeEncodeError:
        return value.encode('utf-8', 'surrogatepass')
out = []
def walk(path, value):
    if isinstance(value, dict):
        out.append((path, 'object', ''))
        for key, item in value.items():
            walk(path + ('.' if path else '') + key, item)
    elif isinstance(value, list):
        out.append((path, 'array', str(len(value))))
        for index, item in enumerate(value):
            walk('%s[%d]' % (path, index), item)
    elif isinstance(value, bool):
        out.append((path, 'bool', 'true' if value else 'false'))
    elif value is None:
        out.append((path, 'null', ''))
    elif isinstance(value, int):
        out.append((path, 'number', str(value)))
    elif isinstance(value, float):
        out.append((path, 'float', repr(value)))
    else:
        out.append((path, 'string', as_bytes(value).hex()))
walk('', document)
sys.stdout.write(''.join('%s\t%s\t%s\n' % line for line in out))
)";

// Takes two digits at a time, so "4b64" gives the two bytes "Kd"; an odd last digit would be
// dropped.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

JsonDocument::JsonDocument(const std::string& text) {
    TempFolder scratch;
    scratch.Write("document.json", Bytes(text.begin(), text.end()));
    scratch.Write("flatten.py", Bytes(kFlatten, kFlatten + std::char_traits<char>::length(kFlatten)));
    RunOptions options;
    // The document as standard input, through a shell's redirection.
    options.command = {"sh", "-c", "exec python3 \"$0\" < \"$1\"", scratch.PathOf("flatten.py"),
                       scratch.PathOf("document.json")};
    RunResult run = RunTool(scratch.Path(), options);
    // Bad UTF-8, a missing final newline, a repeated key and a syntax error all end the script
    // with a nonzero status, and its message arrives on stderr.
    if (run.exitStatus != 0) {
        error = "python3 could not read it: " + run.err;
        return;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // Without a first tab, first + 1 wraps to 0 and the second search finds nothing either, so
        // the check below catches both cases.
        size_t first = line.find('\t'), second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            error = "unexpected line from python3: " + line;
            return;
        }
        JsonValue value{line.substr(first + 1, second - first - 1), line.substr(second + 1)};
        // Strings travel as hex so that a tab or newline inside one cannot break the line format:
        // "libraries[0].name", "string", "4b64" is stored with the text "Kd".
        if (value.type == "string") {
            value.text = FromHex(value.text);
        }
        values[line.substr(0, first)] = value;
    }
    // Reached only once every line has been taken in; an early return leaves the document invalid
    // with the error set.
    valid = true;
}

// The placeholder is static so that the returned reference stays good; its type "missing" matches
// none of the types the getters expect.
const JsonValue& JsonDocument::At(const std::string& path) const {
    static const JsonValue missing{"missing", ""};
    auto found = values.find(path);
    return found != values.end() ? found->second : missing;
}

std::string JsonDocument::String(const std::string& path) const {
    const JsonValue& value = At(path);
    EXPECT_EQ(value.type, "string") << path;
    return value.type == "string" ? value.text : "";
}

// A value such as 1.0 has the type "float" and fails here too.
long long JsonDocument::Number(const std::string& path) const {
    const JsonValue& value = At(path);
    EXPECT_EQ(value.type, "number") << path;
    return value.type == "number" ? std::atoll(value.text.c_str()) : -1;
}

bool JsonDocument::Bool(const std::string& path) const {
    const JsonValue& value = At(path);
    EXPECT_EQ(value.type, "bool") << path;
    return value.text == "true";
}

// An absent path gives false without a failed expectation.
bool JsonDocument::IsNull(const std::string& path) const { return At(path).type == "null"; }

size_t JsonDocument::Length(const std::string& path) const {
    const JsonValue& value = At(path);
    EXPECT_EQ(value.type, "array") << path;
    return value.type == "array" ? static_cast<size_t>(std::atoll(value.text.c_str())) : 0;
}
