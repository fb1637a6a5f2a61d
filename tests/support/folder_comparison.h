#pragma once

// Compares the files of a folder with what a test expects of them. A
// failure names each file that is missing, extra or different, and for a
// different one both sizes and the first byte at which they part, so that
// two libraries that begin alike (every header does) are told apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "tools/library_builder.h"

inline testing::AssertionResult SameFiles(const char* actualExpression, const char* expectedExpression,
                                          const std::map<std::string, Bytes>& actual,
                                          const std::map<std::string, Bytes>& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto hex = [](unsigned char byte) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", byte);
        return std::string(text);
    };
    const auto bytes = [](size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); };
    std::string differences;
    for (const auto& file : expected) {
        auto found = actual.find(file.first);
        if (found == actual.end()) {
            differences += "\n  " + file.first + ": missing (expected " + bytes(file.second.size()) + ")";
            continue;
        }
        const Bytes &is = found->second, &was = file.second;
        if (is == was) {
            continue;
        }
        const size_t common = std::min(is.size(), was.size());
        const size_t at = std::mismatch(is.begin(), is.begin() + common, was.begin()).first - is.begin();
        differences += "\n  " + file.first + ": " + bytes(is.size()) + ", expected " + bytes(was.size()) +
                       "; first difference at byte " + std::to_string(at) + ": " +
                       (at < is.size() ? hex(is[at]) : std::string("the end")) + ", expected " +
                       (at < was.size() ? hex(was[at]) : std::string("the end"));
    }
    for (const auto& file : actual) {
        if (expected.count(file.first) == 0) {
            differences += "\n  " + file.first + ": not expected (" + bytes(file.second.size()) + ")";
        }
    }
    return testing::AssertionFailure() << actualExpression << " does not hold the files of " << expectedExpression
                                       << ":" << differences;
}

#define EXPECT_SAME_FILES(actual, expected) EXPECT_PRED_FORMAT2(SameFiles, actual, expected)
#define ASSERT_SAME_FILES(actual, expected) ASSERT_PRED_FORMAT2(SameFiles, actual, expected)
