// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HostStateFiles.h"

#include "app/Settings.h"
#include "platform/desktop/AtomicFile.h"
#include "platform/desktop/XdgDirectories.h"
#include "server/HostState.h"

#include <cstdio>
#include <sys/stat.h>

namespace tessil {

namespace {

    // The older file's keys that are the host's own; every other key is a setting.
    constexpr std::string_view oldHostID = "macID";
    constexpr std::string_view oldRestoreToken = "portalRestoreToken";

    bool exists(const std::string& path)
    {
        struct stat status { };
        return ::lstat(path.c_str(), &status) == 0;
    }

    struct Split {
        nlohmann::json state = nlohmann::json::object();
        nlohmann::json settings = nlohmann::json::object();
        std::optional<std::string> restoreToken;
    };

    Result<Split, std::string> split(const std::string& path)
    {
        const std::string advice = ". Repair it by hand, or remove it to start afresh (every phone pairs again); "
                                   "nothing was changed.";
        auto text = readWholeFile(path);
        if (!text)
            return fail(text.error() + advice);
        auto values = parseJsonObject(text->value_or("{}"));
        if (!values)
            return fail(path + " " + values.error() + advice);
        Split parts;
        for (const auto& [key, value] : values->items()) {
            if (key == oldHostID)
                parts.state[std::string(hostState::hostID)] = value;
            else if (key == hostState::pairedPhones || key == hostState::onboarded
                || key == hostState::declinedMoveToApplications)
                parts.state[key] = value;
            else if (key == oldRestoreToken && value.is_string())
                parts.restoreToken = value.get<std::string>();
            else if (key != oldRestoreToken)
                parts.settings[key] = value;
        }
        if (auto problem = hostState::problemWith(parts.state); !problem.empty())
            return fail(path + ": " + problem + advice);
        return parts;
    }

} // namespace

HostStatePaths HostStatePaths::standard()
{
    return {
        .state = StateFile::defaultPath(),
        .settings = settingsPath(),
        .oldDefaults = xdgConfigHome() + "/tessil/defaults.json",
    };
}

Result<OpenedHostState, std::string> openHostState(const HostStatePaths& paths, StateAccess access)
{
    OpenedHostState opened;
    const bool hasState = exists(paths.state) || exists(writeTarget(paths.state) + ".previous");
    if (hasState || !exists(paths.oldDefaults)) {
        auto state = StateFile::open(paths.state, hostState::problemWith);
        if (!state)
            return fail(state.error());
        if ((*state)->origin() == StateFile::Origin::previous)
            opened.notes.push_back(
                (*state)->whyPrevious() + "; using its previous copy " + writeTarget(paths.state) + ".previous");
        // A migration cut short before its last step: the older file is no longer read.
        if (access == StateAccess::write && hasState && exists(paths.oldDefaults))
            (void)std::rename(paths.oldDefaults.c_str(), (paths.oldDefaults + ".migrated").c_str());
        opened.state = std::move(*state);
        return opened;
    }

    auto parts = split(paths.oldDefaults);
    if (!parts)
        return fail("cannot take the state of an older release from " + parts.error());
    opened.restoreToken = parts->restoreToken;
    if (access == StateAccess::readOnly) {
        opened.state = StateFile::readOnly(paths.state, std::move(parts->state));
        return opened;
    }

    // Settings first, state next, and the old file renamed last: a migration cut short is done again.
    if (!parts->settings.empty() && !exists(paths.settings)) {
        if (auto written = replaceFile(paths.settings, parts->settings.dump(4) + "\n"); !written)
            return fail("cannot migrate the settings of " + paths.oldDefaults + ": " + written.error());
    }
    auto state = StateFile::open(paths.state, hostState::problemWith);
    if (!state)
        return fail(state.error());
    if (!(*state)->setValues(parts->state))
        return fail("cannot migrate the state of " + paths.oldDefaults + ": " + (*state)->lastError());
    const std::string migrated = paths.oldDefaults + ".migrated";
    if (std::rename(paths.oldDefaults.c_str(), migrated.c_str()) != 0)
        opened.notes.push_back("cannot rename " + paths.oldDefaults + " to " + migrated + "; it is no longer read");
    opened.notes.push_back("moved the state in " + paths.oldDefaults + " to " + paths.state + " and its settings to "
        + paths.settings + "; the old file is kept as " + migrated);
    opened.state = std::move(*state);
    return opened;
}

} // namespace tessil
