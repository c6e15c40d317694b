#include "uninstaller/KVUninstallManifest.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>

namespace {

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts;
}

std::string trimmed(const std::string &line)
{
    const auto begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

} // namespace

KVUninstallManifest::KVUninstallManifest(std::string allowedArea) : mArea(std::move(allowedArea)) {}

bool KVUninstallManifest::isNormalisedAbsolute(const std::string &path)
{
    if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    for (const auto &part : components(path)) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool KVUninstallManifest::isStrictlyInside(const std::string &path, const std::string &area)
{
    if (!isNormalisedAbsolute(path) || !isNormalisedAbsolute(area))
        return false;
    return path.size() > area.size() + 1 && path.compare(0, area.size(), area) == 0 && path[area.size()] == '/';
}

bool KVUninstallManifest::load(const std::string &manifestPath, bool requireRootOwned, std::string *error)
{
    mEntries.clear();
    struct stat st {};
    if (lstat(manifestPath.c_str(), &st) != 0) {
        *error = manifestPath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = manifestPath + ": not a plain file";
        return false;
    }
    if (requireRootOwned && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        *error = manifestPath + ": not owned and written by root alone";
        return false;
    }
    std::ifstream in(manifestPath);
    if (!in) {
        *error = manifestPath + ": cannot be read";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const std::string entry = trimmed(line);
        if (!entry.empty() && entry[0] != '#')
            mEntries.push_back(entry);
    }
    return true;
}

std::string KVUninstallManifest::refusal(const std::string &path) const
{
    if (!isNormalisedAbsolute(path))
        return "not a normalised absolute path";
    if (!isStrictlyInside(path, mArea))
        return "outside " + mArea;
    // Every folder from the area down to the path's parent must be a real
    // folder, so that no link can lead the removal elsewhere.
    std::string folder = mArea;
    const auto parts = components(path.substr(mArea.size()));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += "/" + parts[i];
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0)
            return {}; // nothing below a missing folder: the path is missing
        if (S_ISLNK(st.st_mode))
            return folder + " is a link";
        if (!S_ISDIR(st.st_mode))
            return folder + " is not a folder";
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "is a link";
    return {};
}

KVUninstallManifest::Outcome KVUninstallManifest::remove(const std::string &path) const
{
    Outcome outcome;
    outcome.path = path;
    const std::string why = refusal(path);
    if (!why.empty()) {
        outcome.kind = Outcome::Refused;
        outcome.reason = why;
        return outcome;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            outcome.kind = Outcome::Missing;
        } else {
            outcome.kind = Outcome::Failed;
            outcome.reason = std::strerror(errno);
        }
        return outcome;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // does not follow links
    if (ec) {
        outcome.kind = Outcome::Failed;
        outcome.reason = ec.message();
    }
    return outcome;
}

std::vector<KVUninstallManifest::Outcome> KVUninstallManifest::removeAll() const
{
    std::vector<Outcome> outcomes;
    for (const auto &entry : mEntries)
        outcomes.push_back(remove(entry));
    return outcomes;
}
