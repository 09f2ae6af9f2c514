#include "importing/import_service.h"

#include <utility>

#include "importing/format_parsers.h"
#include "importing/import_categoriser.h"

namespace zentavo::importing {

namespace fs = std::filesystem;

UploadImport::UploadImport(const services::Ledger& ledger, std::optional<std::string> owner, std::string rules_owner, std::string user)
    : ledger_(ledger), owner_(std::move(owner)), rules_owner_(std::move(rules_owner)), user_(std::move(user)) {}

fs::path UploadImport::place_for(const std::string& file_name) {
    const fs::path folder = owner_import_dir(ledger_.paths.import_dir(), owner_);
    fs::create_directories(folder);
    target_ = folder / file_name;
    return target_;
}

UploadReport UploadImport::run(const std::string& revolut_konto) {
    RunOptions options;
    options.owner = owner_;
    options.rules_owner = rules_owner_;
    options.include_shared_folder = false;
    options.all_skip_details = false;  // the report shows a few examples and the counts
    options.batch_kind = services::BatchKind::upload;
    options.batch_user = user_;
    if (!revolut_konto.empty()) options.revolut_konto = revolut_konto;
    const ImportSummary summary = importing::run(ledger_.database, run_setup(ledger_.paths, ledger_.config.current()), options, lock_);
    // The run recognised the upload among the owner's files; one it did not read is generic.
    std::string format = FORMAT_GENERIC;
    for (const auto& [file, recognised] : summary.formats) {
        if (file == target_) format = recognised;
    }
    return upload_report(format, summary);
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
    for (const ProbableDuplicate& probable : check_transactions(connection, owner, rows).probable) {
        if (ticked.count(probable.index) == 0) left_out.insert(probable.index);
    }
    if (!import_rules(ledger.config.current()).apply_rules) return import_transactions(connection, owner, rows, nullptr, left_out, &origin);
    const ImportCategoriser categoriser(connection, rules_owner);
    return import_transactions(connection, owner, rows, &categoriser, left_out, &origin);
}

MappedReadResult read_wizard_file(const services::Ledger& ledger, const fs::path& file, const FieldMapping& mapping, const MappedReadOptions& options) {
    return read_preview_file(file, mapping, options, import_rules(ledger.config.current()));
}

}  // namespace zentavo::importing
