#pragma once
// The content scan: lists the model (".nam") and impulse-response (".wav")
// files in an ordered set of candidate folders. Host thread (instance
// creation); allocates and reads directories; never throws for anything the
// file system does.

#include "amp/FileEntry.h"

#include <string>
#include <vector>

namespace amp {

// The most entries one list keeps (the first ones in name order).
inline constexpr std::size_t kMaxContentFiles = 128;

// Walks every folder recursively (symbolic links to folders met inside are
// not entered; a candidate that is itself a link is), takes regular files
// (links to them included) whose lower-cased name is longer than extension
// and ends with it, skips names starting with "." and names already taken
// from an earlier folder, sorts by name in byte order and keeps the first
// kMaxContentFiles. A link whose target cannot be used is no file; any other
// error inside one folder ends that folder's walk only.
// extension: lower case with its dot, e.g. ".nam".
std::vector<FileEntry> findContentFiles(const std::vector<std::string>& folders, const char* extension);

} // namespace amp
