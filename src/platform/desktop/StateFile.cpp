// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/StateFile.h"

#include "platform/desktop/AtomicFile.h"
#include "platform/desktop/XdgDirectories.h"

namespace tessil {

namespace {

    // The file's object, or why it cannot be used; absent when there is no file.
    Result<std::optional<nlohmann::json>, std::string> load(const std::string& path, const StateFile::Check& check)
    {
        auto text = readWholeFile(path);
        if (!text)
            return fail(text.error());
        if (!*text)
            return std::optional<nlohmann::json>();
        auto values = parseJsonObject(**text);
        if (!values)
            return fail(path + " " + values.error());
        if (check) {
            if (auto problem = check(*values); !problem.empty())
                return fail(path + ": " + problem);
        }
        return std::optional<nlohmann::json>(std::move(*values));
    }

} // namespace

Result<nlohmann::json, std::string> parseJsonObject(const std::string& text)
{
    try {
        auto values = nlohmann::json::parse(text);
        if (!values.is_object())
            return fail(std::string("holds no JSON object"));
        return values;
    } catch (const nlohmann::json::exception& error) {
        // The library's text names the line and column, or the number that does not fit.
        std::string why = error.what();
        if (auto bracket = why.find("] "); bracket != std::string::npos)
            why.erase(0, bracket + 2);
        return fail("is not valid JSON (" + why + ")");
    }
}

std::string StateFile::defaultPath()
{
    return xdgStateHome() + "/tessil/state.json";
}

StateFile::StateFile(std::string path, nlohmann::json values, Origin origin, std::string whyPrevious)
    : JsonObjectValues(std::move(values))
    , m_path(std::move(path))
    , m_origin(origin)
    , m_whyPrevious(std::move(whyPrevious))
{ }

Result<std::unique_ptr<StateFile>, std::string> StateFile::open(std::string path, Check check)
{
    const std::string previousPath = writeTarget(path) + ".previous";
    auto current = load(path, check);
    if (current && *current)
        return std::unique_ptr<StateFile>(new StateFile(std::move(path), std::move(**current), Origin::current, {}));

    auto previous = load(previousPath, check);
    if (current) {
        // No file: a first start, unless a previous version says otherwise (the file was deleted by hand).
        if (previous && *previous)
            return std::unique_ptr<StateFile>(
                new StateFile(std::move(path), std::move(**previous), Origin::previous, path + " is missing"));
        return std::unique_ptr<StateFile>(new StateFile(std::move(path), nlohmann::json::object(), Origin::none, {}));
    }
    if (previous && *previous)
        return std::unique_ptr<StateFile>(
            new StateFile(std::move(path), std::move(**previous), Origin::previous, current.error()));
    std::string why = current.error();
    if (!previous)
        why += "; " + previous.error();
    return fail(why + ". Repair the file by hand or restore it from a backup; to start afresh (every phone pairs "
        + "again) remove it. Nothing was changed.");
}

std::unique_ptr<StateFile> StateFile::readOnly(std::string path, nlohmann::json values)
{
    std::unique_ptr<StateFile> file(new StateFile(std::move(path), std::move(values), Origin::current, {}));
    file->m_readOnly = true;
    return file;
}

bool StateFile::replace(const nlohmann::json& values)
{
    if (m_readOnly) {
        m_lastError = m_path + " is only read here";
        return false;
    }
    std::string text;
    try {
        text = values.dump(4) + "\n";
    } catch (const nlohmann::json::exception&) {
        m_lastError = "a text to be stored is not UTF-8";
        return false;
    }
    // A current file that could not be read is not worth keeping: the previous one stays the good copy.
    ReplaceOptions options;
    if (m_origin != Origin::previous)
        options.keepPreviousAs = writeTarget(m_path) + ".previous";
    if (auto replaced = replaceFile(m_path, text, options); !replaced) {
        m_lastError = replaced.error();
        return false;
    }
    m_origin = Origin::current;
    return true;
}

} // namespace tessil
