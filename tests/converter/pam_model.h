// An independent model of png2anymap's -pam output, built from the rules of
// the PAM mode alone: libpng decodes the file with nothing but the packing
// transform, and the tuple type, maxval, colours, alpha and gamma follow
// from the stored samples and chunks.
#pragma once

#include <string>

struct PamModel {
    bool ok = false;   // false: libpng refused the file
    std::string file;  // the whole PAM file, header and body
};

// display_gamma -1 means no -gamma.
PamModel model_pam(const std::string& path, bool wide, float display_gamma);
