/*
 * Sets the options for each way of importing and turns the results into what the pages show. An
 * upload uses one UploadImport: place_for hands out a path for each file and notes it in saved_
 * with the uploaded name, then run imports the waiting files and uses that list to order and name
 * the report lines. The wizard's functions work without a folder run: one reads a single preview
 * file, the other stores rows that are already parsed.
 */
#include "importing/import_service.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "importing/format_parsers.h"
#include "importing/import_categoriser.h"
#include "importing/unread_files.h"

namespace zentavo::importing {

namespace fs = std::filesystem;

// folder_ must be computed from the member owner_, because the parameter has been moved from by
// then. This relies on owner_ being declared before folder_ in the class.
UploadImport::UploadImport(const services::Ledger& ledger, std::optional<std::string> owner, std::string rules_owner, std::string user)
    : ledger_(ledger), owner_(std::move(owner)), rules_owner_(std::move(rules_owner)), user_(std::move(user)), folder_(owner_upload_dir(ledger, owner_)) {}

fs::path owner_upload_dir(const services::Ledger& ledger, const std::optional<std::string>& owner) {
    return owner_import_dir(ledger.paths.import_dir(), owner);
}

fs::path UploadImport::place_for(const std::string& file_name) {
    fs::create_directories(folder_);
    const fs::path name(file_name);
    fs::path target = folder_ / name;
    const auto taken = [&](const fs::path& path) {
        return std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == path; });
    };
    // Compares with the paths already given out in this upload. Three files named "umsatz.csv"
    // become "umsatz.csv", "umsatz-2.csv" and "umsatz-3.csv".
    for (int n = 2; taken(target); ++n) target = folder_ / fmt::format("{}-{}{}", name.stem().string(), n, name.extension().string());
    saved_.emplace_back(target, file_name);
    return target;
}

UploadReport UploadImport::run(const std::string& revolut_konto) {
    RunOptions options;
    options.owner = owner_;
    options.rules_owner = rules_owner_;
    options.include_shared_folder = false;
    options.all_skip_details = false;  // the report shows a few examples and the counts
    options.batch_kind = services::BatchKind::upload;
    options.batch_user = user_;
    // A file without bookings stays in place, so that keep_unread below can set it aside for the
    // wizard.
    options.keep_files_without_bookings = true;
    if (!revolut_konto.empty()) options.revolut_konto = revolut_konto;
    ImportSummary summary;
    try {
        // Qualified because a plain run would find this member function. The run is handed the
        // lock that this object has held since its construction.
        summary = importing::run(ledger_.database, run_setup(ledger_.paths, ledger_.config.current()), options, lock_);
    } catch (...) {
        // The files of this upload that the failed run did not reach are no business of the next.
        for (const auto& [file, name] : saved_) {
            std::error_code ec;
            // A noted path need not exist: the caller may not have written it, or the run may have
            // dealt with it. The error_code form keeps this check from throwing in place of the
            // original error.
            if (fs::exists(file, ec)) set_aside_failed_file(file);
        }
        throw;
    }
    // The lines in the order the files were sent; a file an earlier upload left comes first.
    const auto rank = [&](const fs::path& file) {
        const auto found = std::find_if(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == file; });
        // Ranks of this upload begin at 1, which leaves 0 for files from earlier. With a and b
        // saved and c left over, the order is c, a, b; the stable sort keeps several leftovers in
        // the order of the run.
        return found == saved_.end() ? 0 : found - saved_.begin() + 1;
    };
    std::stable_sort(summary.file_results.begin(), summary.file_results.end(),
                     [&](const FileResult& a, const FileResult& b) { return rank(a.file) < rank(b.file); });
    UploadReport report;
    nlohmann::json lines = nlohmann::json::array();
    for (const FileResult& result : summary.file_results) {
        const auto saved = std::find_if(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == result.file; });
        // Only a file an earlier upload left when its run was cut off is not among this upload's.
        const std::string name =
            saved != saved_.end() ? saved->second : result.file.filename().string() + " (von einem abgebrochenen früheren Upload)";
        FileLine line = file_line(result, name);
        // The id has to be set before to_json, or the stored report would lack it; the line is
        // moved away only after that.
        if (result.left_in_place) line.unread_id = keep_unread(result.file, name, line.problem.value_or("nicht gelesen")).id;
        lines.push_back(to_json(line));
        report.lines.push_back(std::move(line));
    }
    report.id = save_upload_report(folder_, nlohmann::json{{"lines", lines}});
    return report;
}

ImportSummary import_waiting_files(const services::Ledger& ledger, const std::optional<std::string>& owner, const std::string& rules_owner,
                                   const std::string& user) {
    RunOptions options;
    options.batch_kind = services::BatchKind::manual;
    options.batch_user = user;
    options.owner = owner;
    options.rules_owner = rules_owner;
    options.all_skip_details = false;  // the message shows counts only
    return run_import(ledger.database, run_setup(ledger.paths, ledger.config.current()), options);
}

WizardImportCounts import_wizard_rows(const services::Ledger& ledger, db::Connection& connection, const std::string& owner, const std::string& rules_owner,
                                      const std::vector<ParsedTransaction>& rows, const services::BatchOrigin& origin,
                                      const std::set<std::size_t>& ticked) {
    std::set<std::size_t> left_out;
    // The indices are positions in `rows`, so `ticked` must come from a check of the same rows in
    // the same order. With probable duplicates at 3 and 7 and 7 ticked, only 3 is left out; a
    // ticked index that is no probable duplicate has no effect.
    for (const ProbableDuplicate& probable : check_transactions(connection, owner, rows).probable) {
        if (ticked.count(probable.index) == 0) left_out.insert(probable.index);
    }
    // Without a categoriser the rows are stored with the categories they were read with.
    if (!import_rules(ledger.config.current()).apply_rules) return import_transactions(connection, owner, rows, nullptr, left_out, &origin);
    const ImportCategoriser categoriser(connection, rules_owner, owner);
    return import_transactions(connection, owner, rows, &categoriser, left_out, &origin);
}

MappedReadResult read_wizard_file(const services::Ledger& ledger, const fs::path& file, const FieldMapping& mapping, const MappedReadOptions& options) {
    return read_preview_file(file, mapping, options, import_rules(ledger.config.current()));
}

}  // namespace zentavo::importing
