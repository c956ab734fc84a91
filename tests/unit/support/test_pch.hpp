#pragma once
// The test binaries' precompiled header: the core's, and Google Test, which every test
// file includes. Built once and reused by every test target.
#include "pch.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
