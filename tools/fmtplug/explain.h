// Causes a person understands for files the module cannot read, found by looking at the bytes the
// way the format lays them out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "module.h"

// Why the module found no page to read in a file of the format: answer is the page count (0 or an
// error) or the page information's error.
std::string ExplainUnreadable(const FormatEntry &format, const std::vector<uint8_t> &bytes, uint32_t answer);
// Empty when a page of width x height is within the page bound the module publishes; else the
// sentence saying it is over it, with the bound.
std::string PageBoundRefusal(uint32_t width, uint32_t height);
// Why a file matched no format's signature.
std::string ExplainUnknownFormat(const std::vector<uint8_t> &bytes, const std::vector<FormatEntry> &formats);
