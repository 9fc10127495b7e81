// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScratchFolder.h"
#include "app/PrivateFile.h"

namespace tessil {

// A scratch folder that only this user or root can change, all the way from the root, unlike one in the shared
// temporary folder: for files the program refuses to place where others could replace them.
class PrivateScratchFolder : public ScratchFolder {
public:
    PrivateScratchFolder()
        : ScratchFolder(TESSIL_PRIVATE_SCRATCH)
    {
        if (std::string why = whyOthersCanChange(path().string()); !why.empty())
            ADD_FAILURE() << "the tests' private folder in the build tree is not private: " << why;
    }
};

} // namespace tessil
