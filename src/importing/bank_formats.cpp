// The table of bank formats: recognition and the choice of reader.
#include "importing/bank_formats.h"

#include <array>
#include <fstream>
#include <utility>

#include "importing/file_kinds.h"
#include "importing/occurrence_keys.h"
#include "importing/statement_readers.h"
#include "util/encoding.h"
#include "util/text.h"
#include "util/xlsx.h"

namespace zentavo::importing {

namespace fs = std::filesystem;

namespace {

// Expects a lower-cased name. The size test comes first because the subtraction would wrap around
// for a name shorter than the ending.
bool has_ending(const std::string& lowered, std::string_view ending) {
    return lowered.size() >= ending.size() && lowered.compare(lowered.size() - ending.size(), ending.size(), ending) == 0;
}

// Reads one row of the active sheet and keeps its letter case, which is_finanzguru relies on.
// Cells "Datum" and " Referenzkonto " give "Datum | Referenzkonto". A workbook whose reading
// throws gives an empty header, so the file falls through to the generic row.
std::string workbook_header(const fs::path& path) {
    std::string header;
    try {
        const auto workbook = util::xlsx::Workbook::open(path);
        const auto rows = workbook.read_rows(workbook.active_sheet(), 1);
        if (rows.empty()) return header;
        for (std::size_t i = 0; i < rows[0].size(); ++i) {
            if (i > 0) header += " | ";
            header += util::strip(util::xlsx::cell_text(rows[0][i]));
        }
    } catch (const std::exception&) {
        return {};
    }
    return header;
}

// The exports name themselves at their very beginning: more of a line than this need not be read.
constexpr std::size_t FIRST_LINE_BYTES = 64 * 1024;

// Turns the first block of a file into the line the recognisers compare: "Umsatzanzeige;x\r\nIBAN"
// gives "umsatzanzeige;x". A block cut at its byte limit can end inside a multi-byte character;
// dropping invalid bytes before lower-casing removes such a remnant.
std::string first_line_of(std::string start) {
    if (const auto end = start.find('\n'); end != std::string::npos) start.resize(end);
    // Lines may end in a carriage return alone (old Mac exports): the first line ends there too.
    if (const auto end = start.find('\r'); end != std::string::npos) start.resize(end);
    if (start.size() >= 3 && start.compare(0, 3, "\xEF\xBB\xBF") == 0) start.erase(0, 3);  // a byte-order mark is no content
    return util::strip(util::to_lower(util::utf8_drop_invalid(start)));
}

// The given start must be lower case, because first_line is. The kind test keeps out workbooks and
// archives, whose first_line stays empty.
bool first_line_starts(const FileHead& head, std::string_view start) {
    return head.kind == FileHead::Kind::text && util::starts_with(head.first_line, start);
}

bool is_finanzguru(const FileHead& head) {
    return head.kind == FileHead::Kind::workbook && util::contains(head.header, "Referenzkonto") &&
           util::contains(head.header, "Analyse-Hauptkategorie");
}
bool is_ing(const FileHead& head) { return first_line_starts(head, "umsatzanzeige"); }
// These columns may stand anywhere in the line, whereas the statement export below must begin with
// its header.
bool is_revolut(const FileHead& head) {
    return head.kind == FileHead::Kind::text && util::contains(head.first_line, "datum,beschreibung,betrag,weitere details");
}
bool is_trade_republic(const FileHead& head) {
    const std::string& line = head.first_line;
    return head.kind == FileHead::Kind::text && util::contains(line, "datetime") && util::contains(line, "account_type") &&
           util::contains(line, "transaction_id");
}
bool is_revolut_statement(const FileHead& head) {
    return first_line_starts(head, "type,product,started date,completed date,description,amount,fee,currency,state") ||
           first_line_starts(head, "art,produkt,startdatum,datum des abschlusses,beschreibung,betrag,gebühr,währung,status");
}
// No kind is tested, so a zipped statement matches like a plain one. An unset statement equals
// neither format name.
bool is_camt(const FileHead& head) { return head.statement == FORMAT_CAMT; }
bool is_mt940(const FileHead& head) { return head.statement == FORMAT_MT940; }
bool is_any(const FileHead&) { return true; }

// Revolut files name their account by the upload's choice, else by the installation's.
std::string revolut_account(const ParseOptions& options) {
    const auto& konto = options.konto_override;
    // An override that is present but empty counts as no choice and gives the default account.
    return konto && !konto->empty() ? *konto : default_revolut_konto();
}

ParseStats read_finanzguru(const fs::path& path, const ParseOptions& options, const TransactionSink& sink) {
    return parse_finanzguru(path, options.skip_umbuchungen, sink);
}
ParseStats read_ing(const fs::path& path, const ParseOptions&, const TransactionSink& sink) { return parse_ing(path, sink); }
ParseStats read_revolut(const fs::path& path, const ParseOptions& options, const TransactionSink& sink) {
    return parse_revolut(path, revolut_account(options), sink);
}
ParseStats read_trade_republic(const fs::path& path, const ParseOptions& options, const TransactionSink& sink) {
    return parse_trade_republic(path, options.include_tr_transfers, options.skip_tr_trades, sink);
}
ParseStats read_revolut_statement(const fs::path& path, const ParseOptions& options, const TransactionSink& sink) {
    return parse_revolut_statement(path, revolut_account(options), sink);
}
ParseStats read_camt(const fs::path& path, const ParseOptions&, const TransactionSink& sink) { return parse_camt(path, sink); }
ParseStats read_mt940(const fs::path& path, const ParseOptions&, const TransactionSink& sink) { return parse_mt940(path, sink); }
ParseStats read_generic(const fs::path& path, const ParseOptions&, const TransactionSink& sink) { return parse_generic(path, sink); }

// A file's own first line names most exports; workbooks their header; statements their first
// bytes. Generic comes last: it takes every file no other row recognises.
constexpr std::array FORMATS{
    BankFormat{FORMAT_FINANZGURU, "Finanzguru XLSX", is_finanzguru, read_finanzguru},
    BankFormat{FORMAT_ING, "ING CSV", is_ing, read_ing},
    BankFormat{FORMAT_REVOLUT, "Revolut CSV", is_revolut, read_revolut, true},
    BankFormat{FORMAT_TRADE_REPUBLIC, "Trade Republic CSV", is_trade_republic, read_trade_republic},
    BankFormat{FORMAT_REVOLUT_STATEMENT, "Revolut Kontoauszug CSV", is_revolut_statement, read_revolut_statement},
    BankFormat{FORMAT_CAMT, "CAMT-Kontoauszug (XML)", is_camt, read_camt},
    BankFormat{FORMAT_MT940, "MT940-Kontoauszug", is_mt940, read_mt940},
    BankFormat{FORMAT_GENERIC, "Generisches Bankformat", is_any, read_generic},
};

}  // namespace

// Settles the kind first and fills only the fields that belong to it: an archive gets statement, a
// workbook header, a text both statement and first_line. A file that cannot be opened comes back
// as a text with empty fields, which only the generic row accepts.
FileHead read_file_head(const fs::path& path) {
    FileHead head;
    const std::string name = util::to_lower(path.filename().string());
    if (is_zip_name(path)) {
        head.kind = FileHead::Kind::archive;
        head.statement = statement_format_of_archive(path);
        return head;
    }
    if (name.size() >= 5 && has_ending(name, ".xlsx")) {
        head.kind = FileHead::Kind::workbook;
        head.header = workbook_header(path);
        return head;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return head;
    std::string start(FIRST_LINE_BYTES, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A file shorter than the block puts the stream in a failed state, yet gcount still tells how
    // much was read; without this cut, zero bytes would trail the text.
    start.resize(static_cast<std::size_t>(in.gcount()));
    head.statement = statement_format_of_text(start);
    // A web page or another kind of XML is no statement: the generic reader says what it is.
    if (head.statement == FORMAT_CAMT && is_markup_but_no_statement(start)) head.statement.reset();
    // Comes last because the move gives the buffer away, and the statement tests above need the
    // whole block.
    head.first_line = first_line_of(std::move(start));
    return head;
}

// The table is a constant that lives as long as the program, so this span and the rows handed out
// by the functions below stay valid.
std::span<const BankFormat> bank_formats() { return FORMATS; }

// Reads the head once and asks the rows in table order, so an earlier row wins where several would
// match.
const BankFormat& recognise_format(const fs::path& path) {
    const FileHead head = read_file_head(path);
    for (const BankFormat& format : FORMATS) {
        if (format.recognises(head)) return format;
    }
    return FORMATS.back();
}

const BankFormat* find_bank_format(std::string_view name) {
    for (const BankFormat& format : FORMATS) {
        // The name must agree exactly, letter case included.
        if (name == format.name) return &format;
    }
    return nullptr;
}

std::string detect_format(const fs::path& path) { return recognise_format(path).name; }

StreamedFile stream_file(const fs::path& path, const BankFormat& format, const ParseOptions& options, const TransactionSink& given) {
    // Every reader's transactions pass here: no text beyond its limit reaches the ledger, and a
    // repeated identical transaction keeps a key of its own.
    std::int64_t shortened = 0;
    // Made anew for each call, so repeats are told apart within one file.
    OccurrenceKeys occurrences;
    const TransactionSink sink = [&](ParsedTransaction&& t) {
        // Texts are cut before the key step, which therefore sees the transaction as it is passed
        // on. The move stands last because t must not be used after it.
        if (shorten_texts(t)) ++shortened;
        occurrences.apply(t);
        given(std::move(t));
    };
    // The sink refers to local variables, so a reader may use it only until it returns. The count
    // of shortened texts is complete only then, which is why it is noted afterwards.
    ParseStats stats = format.read(path, options, sink);
    note_shortened_texts(stats, shortened);
    // Braced initialisers run from left to right, so the format is copied out before stats is
    // moved away. A reader that names no format is reported as generic.
    return StreamedFile{stats.format.empty() ? FORMAT_GENERIC : stats.format, std::move(stats)};
}

StreamedFile stream_file(const fs::path& path, const ParseOptions& options, const TransactionSink& sink) {
    return stream_file(path, recognise_format(path), options, sink);
}

// Collects the streamed transactions in memory for callers that want the file as a whole. When the
// reader throws, those collected so far are lost with the exception.
FileParseResult parse_file(const fs::path& path, const std::optional<std::string>& konto_override, bool skip_umbuchungen, bool include_tr_transfers,
                           bool skip_tr_trades) {
    FileParseResult result;
    // ParseOptions is filled by position: the three flags have the same type, so a changed member
    // order would swap them without a compile error.
    StreamedFile streamed = stream_file(path, ParseOptions{konto_override, skip_umbuchungen, include_tr_transfers, skip_tr_trades},
                                        [&](ParsedTransaction&& t) { result.transactions.push_back(std::move(t)); });
    result.format = std::move(streamed.format);
    result.stats = std::move(streamed.stats);
    return result;
}

}  // namespace zentavo::importing
