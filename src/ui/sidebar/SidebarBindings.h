#pragma once

#include "core/Wire.h"
#include "ui/Binding.h"
#include "ui/ChannelFormRequest.h"

#include <optional>

// The main layout's request fields that the sidebar sets to ask for a sheet.
struct SidebarBindings {
    Binding<bool> showSettings;
    Binding<bool> showWorkspace;
    Binding<bool> showSearch;
    Binding<bool> showChangelog;
    Binding<std::optional<ChannelFormRequest>> channelForm;
    Binding<std::optional<Channel>> accessChannel;
    Binding<std::optional<Member>> selectedMember;
};
