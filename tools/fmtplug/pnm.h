// Netpbm files on the host side: PBM, PGM and PPM in their plain (P1-P3) and binary (P4-P6) forms
// with maxval up to 65535, and PAM (P7) with one to four channels. Alpha and maxvals above 255 give
// the extended kinds (16-bit samples scaled from the maxval). Written as binary PPM, PGM or PAM with
// maxval 255, or 65535 for deep samples.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoding.h"
#include "progress.h"
#include "samples.h"

bool IsPnm(const std::vector<uint8_t> &bytes);

// What a Netpbm header says, read without the samples.
struct PnmDescription {
    std::string name;  ///< PBM, PGM, PPM or PAM
    std::string form;  ///< plain or binary
    PageInfo info{};   ///< the page ReadPnm makes of it
    uint32_t maxval = 0, depth = 0;
};
// False with a sentence in *error for a header ReadPnm refuses.
bool DescribePnm(const std::vector<uint8_t> &bytes, PnmDescription *description, std::string *error);
// A PBM becomes a bilevel page, a PGM or grey PAM a grey page, a PPM or colour PAM an RGB page;
// with alpha or a maxval above 255 the extended kind that holds them. Its rows are reported to
// progress where given.
bool ReadPnm(const std::vector<uint8_t> &bytes, DecodedPage *page, std::string *error,
             ProgressBar *progress = nullptr);
// Packed red, green, blue as PPM (P6), or their luminance as PGM (P5).
std::vector<uint8_t> PpmBytes(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);
std::vector<uint8_t> PgmBytes(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);
// Any page as PPM (P6), PGM (P5, luminance) or PAM (P7, its own channels): maxval 65535 for deep
// samples, else 255; alpha composed over white where PPM or PGM cannot hold it.
std::vector<uint8_t> NetpbmBytes(const WideImage &image, bool grey, bool pam);
