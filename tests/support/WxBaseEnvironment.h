// SPDX-License-Identifier: GPL-3.0-or-later
// Core test binaries that use threads, wxStandardPaths or wxFileConfig need
// the toolkit's base library initialised for the whole run. Include this
// header in one source file of such a binary.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <wx/init.h>

#include "support/ToolkitAssert.h"

class WxBaseEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_init = std::make_unique<wxInitializer>();
        wxSetAssertHandler(FailOnToolkitAssert);
    }
    void TearDown() override { m_init.reset(); }

private:
    std::unique_ptr<wxInitializer> m_init;
};

inline ::testing::Environment* const gWxBaseEnvironment = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);
