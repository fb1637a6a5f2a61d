#include "tests/support/ntfs_image.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

const char* const kTools[] = {"mkntfs", "ntfscp", "ntfsls", "ntfscat"};

// The program's path, or empty when it is nowhere to be run.
std::string Locate(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// One word for the shell, whatever its bytes.
std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::string NtfsImage::MissingTools() {
    std::string missing;
    for (const char* tool : kTools) {
        if (Locate(tool).empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(tool);
        }
    }
    return missing.empty() ? "" : "ntfs-3g's " + missing + " not found (tools/install-deps.sh installs ntfs-3g)";
}

bool NtfsImage::Format(std::string& why) const {
    // A file of 4 MiB, which mkntfs formats as it would a partition
    // (--force: it is no block device).
    folder.Write("volume.img", Bytes());
    folder.Write("empty", Bytes());  // what AddFile copies
    if (truncate(image.c_str(), 4 << 20) != 0) {
        why = "cannot size " + image;
        return false;
    }
    std::string out;
    return Run({"mkntfs", "--force", "--quick", "--quiet", image}, out, why);
}

bool NtfsImage::AddFile(const std::string& name, std::string& why) const {
    std::string out;
    // From the root, so that a name starting with "-" is no option.
    return Run({"ntfscp", "--quiet", image, folder.PathOf("empty"), "/" + name}, out, why);
}

bool NtfsImage::ListRoot(std::vector<std::string>& names, std::string& why) const {
    std::string out;
    if (!Run({"ntfsls", image}, out, why)) {
        return false;
    }
    names.clear();
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        names.push_back(line);
    }
    return true;
}

bool NtfsImage::ReadUpCase(std::vector<char16_t>& table, std::string& why) const {
    std::string bytes;
    if (!Run({"ntfscat", image, "$UpCase"}, bytes, why)) {
        return false;
    }
    if (bytes.size() != 2 * 65536) {
        why = "$UpCase holds " + std::to_string(bytes.size()) + " bytes, not two for each of 65536 units";
        return false;
    }
    table.resize(65536);
    for (size_t unit = 0; unit < table.size(); ++unit) {
        // Little-endian.
        table[unit] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * unit]) |
                                            static_cast<unsigned char>(bytes[2 * unit + 1]) << 8);
    }
    return true;
}

// Through the shell, standard error kept in a file beside the image for
// `why`. The programs take names in the encoding of the locale: UTF-8.
bool NtfsImage::Run(const std::vector<std::string>& words, std::string& out, std::string& why) const {
    const std::string errors = folder.PathOf("errors.txt");
    std::string command = "LC_ALL=C.UTF-8 " + Quoted(Locate(words[0]));
    for (size_t k = 1; k < words.size(); ++k) {
        command += " " + Quoted(words[k]);
    }
    command += " </dev/null 2>" + Quoted(errors);
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        why = "cannot start " + command;
        return false;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    Bytes said = folder.Read("errors.txt");
    why = command + " failed (status " + std::to_string(status) + "): " + std::string(said.begin(), said.end());
    return false;
}
