#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "importing/import_data.h"
#include "importing/import_wizard.h"
#include "importing/upload_report.h"
#include "services/ledger.h"

// The doorway of every import of bank files into the ledger: the one-step upload, the manual
// run over the import folder and the wizard's rows. The pages say what the user chose (the
// owner, a Revolut account); the service holds the import lock and sets the run's options.
//
// Who commits: the import service, never its caller. Each file is one transaction of its own
// (begun with begin_write, so a run waits for other writers instead of failing half-way) and
// committed when the file is done: a file is stored whole or not at all, and a failed file
// leaves the files before it stored. The wizard's rows are one transaction as well. Callers
// hand over no open transaction and find none open afterwards.
namespace zentavo::importing {

// What an upload did: a line for each file, and the id under which the report is kept for the
// upload page (see save_upload_report).
struct UploadReport {
    std::vector<FileLine> lines;
    std::string id;
};

// The bank files of one upload, imported right away for their owner. Holds the import lock
// from saving the files until their run has finished.
class UploadImport {
public:
    // `rules_owner`: whose category rules sort the new bookings (the reference owner); `user`:
    // who uploads, for the import history.
    UploadImport(const services::Ledger& ledger, std::optional<std::string> owner, std::string rules_owner, std::string user);

    // Where the upload `file_name` is to be saved: in the owner's own folder (created), read by
    // that owner's runs only, also when this run does not finish; a second file of the same
    // name in this upload gets a name of its own.
    std::filesystem::path place_for(const std::string& file_name);
    // Imports the owner's waiting files (the saved uploads among them) and gives a line for
    // each. A file that could not be read, or yielded no booking, is set aside for its owner to
    // open in the import wizard or discard; no later run reads it. `revolut_konto`: the
    // account chosen for a Revolut export (empty: none).
    UploadReport run(const std::string& revolut_konto);

private:
    const services::Ledger& ledger_;
    std::optional<std::string> owner_;
    std::string rules_owner_;
    std::string user_;
    std::filesystem::path folder_;
    std::vector<std::pair<std::filesystem::path, std::string>> saved_;  // where, as uploaded
    const ImportLock lock_;
};

// The folder where the owner's uploads wait, and beside which its unread files and reports lie.
std::filesystem::path owner_upload_dir(const services::Ledger& ledger, const std::optional<std::string>& owner);

// The files waiting in the shared import folder and in the owner's own, imported for `owner`
// by `user`.
ImportSummary import_waiting_files(const services::Ledger& ledger, const std::optional<std::string>& owner, const std::string& rules_owner,
                                   const std::string& user);

// The rows the wizard read by a confirmed assignment, stored as bookings of `owner`, sorted by
// the category rules of `rules_owner` unless the import settings switch that off; recorded in
// the import history as coming from `origin`. Probable duplicates (check_transactions) stay out,
// but for the rows at the indices `ticked`.
WizardImportCounts import_wizard_rows(const services::Ledger& ledger, db::Connection& connection, const std::string& owner, const std::string& rules_owner,
                                      const std::vector<ParsedTransaction>& rows, const services::BatchOrigin& origin,
                                      const std::set<std::size_t>& ticked = {});

// The wizard's preview file read by the assignment, under the installation's import settings.
MappedReadResult read_wizard_file(const services::Ledger& ledger, const std::filesystem::path& file, const FieldMapping& mapping,
                                  const MappedReadOptions& options);

}  // namespace zentavo::importing
