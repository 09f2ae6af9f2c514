#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/tax_year.h"
#include "util/files.h"
#include "util/zip_writer.h"

// The download for the tax return of one year, steuer_<jahr>.zip: a workbook (an overview
// sheet per form, a sheet of every booking of the items, one of the business bookings), the
// receipts of those bookings in a folder per item, and a summary that prints well. It is
// prepared from the year (the workbook is written then) and written out later as a stream, so
// the receipts are read piece by piece and never held in memory.
namespace zentavo::services {

struct BundleReceipt {
    std::string name;  // path inside the archive: belege/<posten>/<datum>_<betrag>_<text>.<ext>
    std::filesystem::path file;
    std::uintmax_t size = 0;
};

struct TaxBundle {
    int jahr = 0;
    std::string file_name;  // steuer_<jahr>.zip
    std::string workbook_name;
    std::shared_ptr<util::TemporaryFile> workbook;
    std::string summary_name;
    std::string summary;  // HTML
    std::vector<BundleReceipt> receipts;
    // About the size of the archive: for how long the receiver may take.
    std::uintmax_t expected_bytes() const;
};

// The name of a receipt inside the bundle, without its folder: "2025-03-05_119,00_Malerei_Schulz.pdf".
std::string bundle_receipt_name(const TaxBooking& booking);

// Throws UserError when the receipts together are too large for one archive.
TaxBundle prepare_tax_bundle(const TaxYear& year);
void write_tax_bundle(const TaxBundle& bundle, util::zip::StreamWriter& zip);

}  // namespace zentavo::services
