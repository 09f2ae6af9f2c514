// ISO 20022 bank-to-customer messages: camt.053 statements, camt.052 reports and camt.054
// notifications, in every version (the namespace is not looked at). One booking per entry
// (Ntry), or per transaction (TxDtls) where an entry collects several.
#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "importing/sepa_purpose.h"
#include "importing/statement_readers.h"
#include "util/encoding.h"
#include "util/errors.h"
#include "util/text.h"
#include "util/xml_pull.h"

namespace zentavo::importing {

namespace {

// With this many elements already open, start() fails on the next one, which bounds the stacks
// that CamtReader keeps per open element.
constexpr std::size_t MAX_DEPTH = 100;
// The most bytes one value gathers: run() cuts a longer value and reads on instead of failing the
// file. The XML parser is given the same limit.
constexpr std::size_t MAX_VALUE_BYTES = 64 * 1024;

struct Party {
    std::string name;
    // Holds another kind of account number when the party has no IBAN (see debtor_other and
    // creditor_other in store).
    std::string iban;
    std::string scheme_id;  // the creditor id of a direct debit's creditor
};

// What an entry and each of its transactions may tell.
struct Details {
    std::string acct_svcr_ref;
    std::string end_to_end_id;
    std::string mandate_id;
    // Unset when no amount was given or it was not a plain number; an entry with several
    // transactions is then not split.
    std::optional<double> amount;
    int amount_rank = 0;  // which of the amounts given it is (see store)
    std::string currency;
    // Empty when the transaction does not tell its direction; the entry's direction then applies.
    std::string credit_debit;
    Party debtor;
    Party creditor;
    std::string ultimate_debtor;
    std::string ultimate_creditor;
    std::string unstructured;
    std::string structured_ref;
    std::string additional;
    std::string proprietary_code;
    std::string domain_code;
    std::string return_reason;
};

// Filled by store() while an Ntry element is open and turned into bookings by finish_entry() when
// it closes. start() puts a fresh one in place for each Ntry, so a value missing in one entry is
// never taken from the entry before.
struct Entry {
    std::optional<double> amount;
    std::string currency;
    std::string credit_debit;
    bool reversal = false;
    std::string status;
    std::optional<util::Date> booking_date;
    std::optional<util::Date> value_date;
    std::string acct_svcr_ref;
    std::string additional;
    std::string domain;
    std::string family;
    std::string sub_family;
    std::string proprietary_code;
    std::vector<Details> details;
};

// The amount is kept as written, without a direction; finish_balance() makes it negative for a
// debit balance.
struct Balance {
    std::string type;
    std::optional<double> amount;
    std::string credit_debit;
};

struct Statement {
    std::string id;
    std::string sequence;
    std::string iban;
    std::string other_id;
    std::string currency;
    // Set once the statement was announced to the StatementStream, so that begin_statement() can
    // be called from several places and announce it only once.
    bool begun = false;

    // Empty when the statement names neither; book() then cannot compare a party's account with
    // the own one.
    const std::string& account() const { return iban.empty() ? other_id : iban; }
};

// The whole text must be one number with a decimal point, whatever the locale: "1.50" gives 1.5,
// while "1,50" stops at the comma and gives nullopt, as do "+5" and an empty text. Callers treat
// nullopt as "no amount", never as zero.
std::optional<double> decimal(std::string_view text) {
    text = util::strip_view(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Blank pieces add nothing, not even the space: "Storno." and then " Rückgabegrund AC04. " give
// "Storno. Rückgabegrund AC04."
void append_with_space(std::string& to, std::string_view piece) {
    piece = util::strip_view(piece);
    if (piece.empty()) return;
    if (!to.empty()) to += ' ';
    to.append(piece);
}

// Empty parts are left out together with their separator: "PMNT", "" and "ESCT" joined by "/" give
// "PMNT/ESCT".
std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
    std::string text;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text.append(separator);
        text.append(part);
    }
    return text;
}

bool is_statement_element(std::string_view name) { return name == "Stmt" || name == "Rpt" || name == "Ntfctn"; }
bool is_message_element(std::string_view name) {
    return name == "BkToCstmrStmt" || name == "BkToCstmrAcctRpt" || name == "BkToCstmrDbtCdtNtfctn";
}

// The values read, by the element's path below its scope (statement, balance, entry, transaction).
enum class Field : char {
    none,
    statement_id, sequence, legal_sequence, account_iban, account_other, account_currency,
    balance_type, balance_amount, balance_credit_debit,
    entry_amount, entry_credit_debit, reversal, status, booking_date, value_date, entry_reference, entry_additional,
    domain, family, sub_family, entry_proprietary,
    tx_reference, end_to_end_id, mandate_id, tx_amount, tx_amount_booked, tx_amount_instructed, tx_credit_debit, debtor_name, debtor_iban, debtor_other,
    creditor_name, creditor_iban, creditor_other, creditor_scheme_id, ultimate_debtor, ultimate_creditor, unstructured, structured_ref,
    tx_additional, tx_proprietary, return_reason,
};

using FieldTable = std::unordered_map<std::string, Field>;

// Each scope has a table of its own because the same path recurs with another meaning: "/Amt" is
// the amount of a balance, an entry or a transaction, depending on which of them is open. A path
// that is in no table is passed over.
const FieldTable STATEMENT_FIELDS{{"/Id", Field::statement_id},         {"/ElctrncSeqNb", Field::sequence},
                                  {"/LglSeqNb", Field::legal_sequence}, {"/Acct/Id/IBAN", Field::account_iban},
                                  {"/Acct/Id/Othr/Id", Field::account_other}, {"/Acct/Ccy", Field::account_currency}};
const FieldTable BALANCE_FIELDS{{"/Tp/CdOrPrtry/Cd", Field::balance_type}, {"/Amt", Field::balance_amount}, {"/CdtDbtInd", Field::balance_credit_debit}};
// The status may be plain text ("/Sts") or a code element ("/Sts/Cd"), and a date may come with or
// without a time; both forms fill the same field. For the status this relies on end() storing
// nothing for an element that has children.
const FieldTable ENTRY_FIELDS{{"/Amt", Field::entry_amount},           {"/CdtDbtInd", Field::entry_credit_debit},
                              {"/RvslInd", Field::reversal},           {"/Sts", Field::status},
                              {"/Sts/Cd", Field::status},              {"/BookgDt/Dt", Field::booking_date},
                              {"/BookgDt/DtTm", Field::booking_date},  {"/ValDt/Dt", Field::value_date},
                              {"/ValDt/DtTm", Field::value_date},      {"/AcctSvcrRef", Field::entry_reference},
                              {"/AddtlNtryInf", Field::entry_additional}, {"/BkTxCd/Domn/Cd", Field::domain},
                              {"/BkTxCd/Domn/Fmly/Cd", Field::family}, {"/BkTxCd/Domn/Fmly/SubFmlyCd", Field::sub_family},
                              {"/BkTxCd/Prtry/Cd", Field::entry_proprietary}};
// Parties are written plain (version 2) or wrapped in "Pty" (version 8 and later).
const FieldTable TRANSACTION_FIELDS{{"/Refs/AcctSvcrRef", Field::tx_reference},
                                    {"/Refs/EndToEndId", Field::end_to_end_id},
                                    {"/Refs/MndtId", Field::mandate_id},
                                    {"/Amt", Field::tx_amount},
                                    {"/AmtDtls/TxAmt/Amt", Field::tx_amount_booked},
                                    {"/AmtDtls/InstdAmt/Amt", Field::tx_amount_instructed},
                                    {"/CdtDbtInd", Field::tx_credit_debit},
                                    {"/RltdPties/Dbtr/Nm", Field::debtor_name},
                                    {"/RltdPties/Dbtr/Pty/Nm", Field::debtor_name},
                                    {"/RltdPties/DbtrAcct/Id/IBAN", Field::debtor_iban},
                                    {"/RltdPties/DbtrAcct/Id/Othr/Id", Field::debtor_other},
                                    {"/RltdPties/Cdtr/Nm", Field::creditor_name},
                                    {"/RltdPties/Cdtr/Pty/Nm", Field::creditor_name},
                                    {"/RltdPties/CdtrAcct/Id/IBAN", Field::creditor_iban},
                                    {"/RltdPties/CdtrAcct/Id/Othr/Id", Field::creditor_other},
                                    {"/RltdPties/Cdtr/Id/PrvtId/Othr/Id", Field::creditor_scheme_id},
                                    {"/RltdPties/Cdtr/Pty/Id/PrvtId/Othr/Id", Field::creditor_scheme_id},
                                    {"/RltdPties/UltmtDbtr/Nm", Field::ultimate_debtor},
                                    {"/RltdPties/UltmtDbtr/Pty/Nm", Field::ultimate_debtor},
                                    {"/RltdPties/UltmtCdtr/Nm", Field::ultimate_creditor},
                                    {"/RltdPties/UltmtCdtr/Pty/Nm", Field::ultimate_creditor},
                                    {"/RmtInf/Ustrd", Field::unstructured},
                                    {"/RmtInf/Strd/CdtrRefInf/Ref", Field::structured_ref},
                                    {"/AddtlTxInf", Field::tx_additional},
                                    {"/BkTxCd/Prtry/Cd", Field::tx_proprietary},
                                    {"/RtrInf/Rsn/Cd", Field::return_reason}};

// Reads the leading bytes once to learn the declared encoding, then hands them on unchanged.
class DeclaredEncoding {
public:
    // Only a reference is kept, so the source must outlive this object.
    explicit DeclaredEncoding(const ByteSource& source) : source_(source) {}

    // Only the first chunk is examined, and of it at most 200 bytes. Without a matching
    // declaration there, latin1() stays false and CamtReader::value() takes its other branch.
    std::size_t read(char* buffer, std::size_t size) {
        const std::size_t got = source_(buffer, size);
        if (first_) {
            first_ = false;
            const std::string head = util::to_lower(std::string_view(buffer, std::min<std::size_t>(got, 200)));
            const std::size_t declaration_end = head.find("?>");
            const std::size_t at = head.find("encoding=");
            if (util::starts_with(head, "<?xml") && at != std::string::npos && at < declaration_end) {
                // "encoding=" is nine characters and the opening quote one more, hence 10. Twelve
                // characters cover the longest prefix compared, the eleven of "windows-125";
                // encoding="ISO-8859-1"?> yields iso-8859-1 followed by the quote and the question
                // mark.
                const std::string_view value = std::string_view(head).substr(at + 10, 12);
                latin1_ = util::starts_with(value, "iso-8859") || util::starts_with(value, "latin") || util::starts_with(value, "windows-125");
            }
        }
        return got;
    }
    bool latin1() const { return latin1_; }

private:
    const ByteSource& source_;
    bool first_ = true;
    bool latin1_ = false;
};

// Pulls XML events and keeps a stack of the open elements. Statement, balance, entry and
// transaction elements each start a scope; within one, the path below it selects the field that a
// closing element's text goes into. A closing transaction is added to its entry, a closing entry
// becomes bookings, and these go to the StatementStream at once, so no more than one statement's
// header and one entry are held at a time. One reader reads one file.
class CamtReader {
public:
    // encoding_ is declared before xml_ and so is built first, as the parser's callback reads
    // through it. The callback captures this, so a reader must not be copied or moved.
    CamtReader(const ByteSource& source, std::string name, StatementStream& out)
        : encoding_(source), xml_([this](char* buffer, std::size_t size) { return encoding_.read(buffer, size); }, MAX_VALUE_BYTES), name_(std::move(name)),
          out_(out) {}

    void run();

private:
    // In scopes_, other marks an ordinary element that starts no scope; in scope_ it means that no
    // statement is open around the current position.
    enum class Scope : char { other, statement, balance, entry, transaction };

    [[noreturn]] void fail(const std::string& reason) const { throw ImportError(fmt::format("CAMT-Datei {}: {}", name_, reason)); }
    // All texts, codes and dates pass through here. Amounts do not: decimal() strips text_ itself
    // and accepts nothing beyond a number.
    std::string value() const { return encoding_.latin1() ? util::latin1_to_utf8(util::strip_view(text_)) : util::utf8_or_latin1(util::strip_view(text_)); }

    void start();
    void end();
    Field field_of(Scope scope) const;
    void store(Field field);
    void begin_statement();
    void finish_balance();
    void finish_entry();
    void book(const Details& details, const std::optional<double>& amount, const std::string& credit_debit, const std::string& reference,
              std::string joined_purpose);

    DeclaredEncoding encoding_;
    util::XmlPull xml_;
    std::string name_;
    StatementStream& out_;

    // This vector and the four after it hold one slot per open element. start() pushes to all five
    // and both ways out of end() pop all five; if one were missed, back() would speak of a
    // different element.
    std::vector<std::string> open_;  // names of the open elements
    std::vector<Scope> scopes_;      // the scope each open element started
    std::vector<char> has_children_;  // per open element: whether it holds elements (no value of its own)
    std::vector<Field> fields_;       // per open element: the value it holds
    // The length of path_ before the element was added, to which end() cuts it back.
    std::vector<std::size_t> path_lengths_;
    Scope scope_ = Scope::other;
    std::string path_;  // below the innermost scope element: "/RltdPties/Dbtr/Nm"
    // Cleared at every start and end tag, so at a closing tag it holds just the text since the tag
    // before.
    std::string text_;
    // The Ccy attribute of the latest Amt. It is read at the opening tag but needed only when
    // store() takes the amount at the closing one.
    std::string amount_currency_;
    bool message_seen_ = false;

    Statement statement_;
    Balance balance_;
    Entry entry_;
    Details transaction_;
};

// Loops until the end of the input or until fail() throws. Bookings are handed over as their
// entries close, so a file found broken further down has already delivered its earlier ones by
// then.
void CamtReader::run() {
    for (;;) {
        switch (xml_.next()) {
            case util::XmlPull::Event::start: start(); break;
            case util::XmlPull::Event::end: end(); break;
            case util::XmlPull::Event::text:
                if (open_.empty()) {
                    // Only white space (and a byte-order mark) may stand outside the root element.
                    std::string_view outside = util::strip_view(xml_.text());
                    if (util::starts_with(outside, "\xEF\xBB\xBF")) outside = util::strip_view(outside.substr(3));
                    if (!outside.empty()) fail("kein gültiges XML (Text außerhalb des Dokuments)");
                } else if (fields_.back() != Field::none && text_.size() < MAX_VALUE_BYTES) {
                    // A value keeps its first bytes only, ending on a whole character.
                    const std::string& piece = xml_.text();
                    text_.append(piece, 0, util::utf8_prefix_bytes(piece, MAX_VALUE_BYTES - text_.size()));
                }
                break;
            case util::XmlPull::Event::doctype:
                // A DTD can declare entities that later text refers to, so the file is refused at
                // the declaration itself, before any statement is read.
                fail("abgelehnt, weil sie eine Dokumenttyp-Deklaration (DTD) enthält; Kontoauszüge der Banken haben keine");
            case util::XmlPull::Event::eof:
                // The input may end only after the root element has closed; anything still open
                // means that the file was cut off.
                if (!open_.empty()) fail(fmt::format("unvollständig, sie bricht innerhalb von <{}> ab", open_.back()));
                if (!message_seen_) fail("ist kein Kontoauszug im CAMT-Format (ISO 20022)");
                return;
        }
    }
}

// Decides first whether the element starts a scope, then pushes its slots. An element that starts
// a scope empties path_, so that paths count from it; any other element extends path_ and looks up
// its field at once, which tells run() whether its text is worth keeping.
void CamtReader::start() {
    const std::string_view name = xml_.name();
    if (open_.size() >= MAX_DEPTH) fail("zu tief verschachtelt");
    if (open_.empty() && name != "Document") fail("ist kein Kontoauszug im CAMT-Format (ISO 20022)");
    // The message element stands directly below Document. Statements count only after one was
    // seen, and its absence at the end of the file means that this is some other XML.
    if (open_.size() == 1 && is_message_element(name)) message_seen_ = true;
    Scope started = Scope::other;
    // With two elements open, the name is a child of the message element. The same name at another
    // depth starts nothing.
    if (scope_ == Scope::other && open_.size() == 2 && message_seen_ && is_statement_element(name)) {
        started = Scope::statement;
        statement_ = Statement{};
    } else if (scope_ == Scope::statement && path_.empty() && name == "Bal") {
        started = Scope::balance;
        balance_ = Balance{};
    } else if (scope_ == Scope::statement && path_.empty() && name == "Ntry") {
        started = Scope::entry;
        entry_ = Entry{};
    } else if (scope_ == Scope::entry && path_ == "/NtryDtls" && name == "TxDtls") {
        started = Scope::transaction;
        transaction_ = Details{};
    }
    // The parent now holds an element, so end() will not store any text for it.
    if (!has_children_.empty()) has_children_.back() = 1;
    open_.emplace_back(name);
    scopes_.push_back(started);
    has_children_.push_back(0);
    fields_.push_back(Field::none);
    if (started != Scope::other) {
        // The first balance or entry announces the statement, because bookings need it open. Its
        // number and account must have been read by then; what comes later is missing from the
        // label.
        if (started == Scope::balance || started == Scope::entry) begin_statement();
        scope_ = started;
        path_lengths_.push_back(path_.size());
        path_.clear();
    } else {
        path_lengths_.push_back(path_.size());
        path_ += '/';
        path_ += name;
        fields_.back() = field_of(scope_);
    }
    if (name == "Amt") amount_currency_ = std::string(xml_.attribute("Ccy"));
    text_.clear();
}

// Requires the closing name to match the innermost open element. An ordinary element stores its
// value and shortens path_; an element that started a scope hands over what was gathered and then
// returns to the scope around it.
void CamtReader::end() {
    const std::string_view name = xml_.name();
    if (open_.empty() || open_.back() != name) {
        fail(open_.empty() ? fmt::format("kein gültiges XML (</{}> ohne Anfang)", name)
                           : fmt::format("kein gültiges XML (</{}> schließt <{}>)", name, open_.back()));
    }
    const Scope ended = scopes_.back();
    if (ended == Scope::other) {
        // For <Sts><Cd>BOOK</Cd></Sts> the Cd has stored BOOK already; storing the outer Sts as
        // well would overwrite it with an empty text.
        if (!has_children_.back() && fields_.back() != Field::none) store(fields_.back());
        path_.resize(path_lengths_.back());
    } else {
        switch (ended) {
            case Scope::statement:
                // A statement without balances and entries has not been announced yet; this makes
                // sure that each end has its beginning.
                begin_statement();
                out_.end_statement();
                break;
            case Scope::balance: finish_balance(); break;
            case Scope::entry: finish_entry(); break;
            case Scope::transaction: entry_.details.push_back(std::move(transaction_)); break;
            case Scope::other: break;
        }
        scopes_.pop_back();
        open_.pop_back();
        has_children_.pop_back();
        fields_.pop_back();
        // Back to the scope of the element around.
        scope_ = Scope::other;
        // The innermost remaining element that started a scope gives the current one: after TxDtls
        // that is the entry, after Ntry the statement, after Stmt none.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (*it != Scope::other) {
                scope_ = *it;
                break;
            }
        }
        // The path below the enclosing scope element, rebuilt from the open names.
        path_.clear();
        std::size_t from = open_.size();
        while (from > 0 && scopes_[from - 1] == Scope::other) --from;
        // After TxDtls closes, the names below Ntry are just NtryDtls, so path_ is "/NtryDtls"
        // again and the next TxDtls is recognised by start().
        for (std::size_t i = from; i < open_.size(); ++i) (path_ += '/') += open_[i];
        path_lengths_.pop_back();
        text_.clear();
        return;
    }
    scopes_.pop_back();
    open_.pop_back();
    has_children_.pop_back();
    fields_.pop_back();
    path_lengths_.pop_back();
    text_.clear();
}

// Looks up the current path_, so it must be called after the element's name was appended.
Field CamtReader::field_of(Scope scope) const {
    const FieldTable* table = scope == Scope::statement     ? &STATEMENT_FIELDS
                              : scope == Scope::balance     ? &BALANCE_FIELDS
                              : scope == Scope::entry       ? &ENTRY_FIELDS
                              : scope == Scope::transaction ? &TRANSACTION_FIELDS
                                                            : nullptr;
    if (table == nullptr) return Field::none;
    const auto found = table->find(path_);
    return found == table->end() ? Field::none : found->second;
}

// Called at the closing tag, with the complete text in text_. A field that comes twice keeps its
// last value, except where a case below joins the values or gives one source precedence.
void CamtReader::store(Field field) {
    Details& d = transaction_;
    switch (field) {
        case Field::none: break;
        case Field::statement_id: statement_.id = value(); break;
        case Field::sequence: statement_.sequence = value(); break;
        case Field::legal_sequence:
            // The electronic number wins in either order: it overwrites a legal number read before
            // it, and a legal number read after it is ignored.
            if (statement_.sequence.empty()) statement_.sequence = value();
            break;
        case Field::account_iban: statement_.iban = value(); break;
        case Field::account_other: statement_.other_id = value(); break;
        case Field::account_currency: statement_.currency = value(); break;
        case Field::balance_type: balance_.type = value(); break;
        case Field::balance_amount: balance_.amount = decimal(text_); break;
        case Field::balance_credit_debit: balance_.credit_debit = value(); break;
        case Field::entry_amount:
            entry_.amount = decimal(text_);
            entry_.currency = amount_currency_;
            break;
        case Field::entry_credit_debit: entry_.credit_debit = value(); break;
        case Field::reversal: {
            const std::string flag = value();
            entry_.reversal = flag == "true" || flag == "1";
            break;
        }
        case Field::status: entry_.status = value(); break;
        case Field::booking_date: entry_.booking_date = read_date(value()); break;
        case Field::value_date: entry_.value_date = read_date(value()); break;
        case Field::entry_reference: entry_.acct_svcr_ref = value(); break;
        case Field::entry_additional: entry_.additional = value(); break;
        case Field::domain: entry_.domain = value(); break;
        case Field::family: entry_.family = value(); break;
        case Field::sub_family: entry_.sub_family = value(); break;
        case Field::entry_proprietary: entry_.proprietary_code = value(); break;
        case Field::tx_reference: d.acct_svcr_ref = value(); break;
        case Field::end_to_end_id: d.end_to_end_id = value(); break;
        case Field::mandate_id: d.mandate_id = value(); break;
        // The transaction's own amount first, then the amount booked, the amount ordered last.
        case Field::tx_amount:
            d.amount = decimal(text_);
            d.currency = amount_currency_;
            d.amount_rank = 3;
            break;
        case Field::tx_amount_booked:
        case Field::tx_amount_instructed: {
            const int rank = field == Field::tx_amount_booked ? 2 : 1;
            // With Amt read (rank 3), a later InstdAmt (rank 1) is ignored; with only InstdAmt
            // read, a later TxAmt (rank 2) replaces it. The order in the file therefore does not
            // matter.
            if (rank < d.amount_rank) break;
            d.amount = decimal(text_);
            d.currency = amount_currency_;
            d.amount_rank = rank;
            break;
        }
        case Field::tx_credit_debit: d.credit_debit = value(); break;
        case Field::debtor_name: d.debtor.name = value(); break;
        case Field::debtor_iban: d.debtor.iban = value(); break;
        case Field::debtor_other:
            // An IBAN is preferred in either order, since the IBAN's own case overwrites without
            // asking.
            if (d.debtor.iban.empty()) d.debtor.iban = value();
            break;
        case Field::creditor_name: d.creditor.name = value(); break;
        case Field::creditor_iban: d.creditor.iban = value(); break;
        case Field::creditor_other:
            if (d.creditor.iban.empty()) d.creditor.iban = value();
            break;
        case Field::creditor_scheme_id: d.creditor.scheme_id = value(); break;
        case Field::ultimate_debtor: d.ultimate_debtor = value(); break;
        case Field::ultimate_creditor: d.ultimate_creditor = value(); break;
        case Field::unstructured: append_with_space(d.unstructured, value()); break;
        case Field::structured_ref: append_with_space(d.structured_ref, value()); break;
        case Field::tx_additional: d.additional = value(); break;
        case Field::tx_proprietary: d.proprietary_code = value(); break;
        case Field::return_reason: d.return_reason = value(); break;
    }
}

// Announces the statement on the first call and does nothing on later ones. start() resets the
// flag by replacing statement_ at the next statement element.
void CamtReader::begin_statement() {
    if (statement_.begun) return;
    statement_.begun = true;
    const std::string& number = !statement_.sequence.empty() ? statement_.sequence : statement_.id;
    std::string label = number.empty() ? std::string("ohne Nummer") : number;
    if (!statement_.account().empty()) label += " (Konto " + statement_.account() + ")";
    out_.begin_statement(std::move(label));
    out_.set_account(statement_.account());
}

// A balance without a readable amount, or of a type not listed, is passed over without failing.
// Anything but DBIT counts as positive.
void CamtReader::finish_balance() {
    if (!balance_.amount) return;
    const double amount = balance_.credit_debit == "DBIT" ? -*balance_.amount : *balance_.amount;
    // Opening: the booked balance at the start, or the closing one of the statement before.
    if (balance_.type == "OPBD" || balance_.type == "PRCD") out_.opening_balance(amount);
    else if (balance_.type == "CLBD") out_.closing_balance(amount);
}

// Ends in one of three ways: the entry is skipped with a reason, booked once per transaction, or
// booked as a whole.
void CamtReader::finish_entry() {
    const std::string description = util::first_chars(entry_.additional.empty() ? entry_.acct_svcr_ref : entry_.additional, 80);
    // A missing status counts as booked. Any other code, such as PDNG, is skipped.
    if (!entry_.status.empty() && entry_.status != "BOOK" && entry_.status != "BOOKED") {
        out_.skip("vorgemerkt", description);
        return;
    }
    // book() relies on this check: it dereferences the amount and one of the two dates without
    // asking again.
    if (!entry_.amount || (!entry_.booking_date && !entry_.value_date) || (entry_.credit_debit != "CRDT" && entry_.credit_debit != "DBIT")) {
        out_.skip("unlesbar", description);
        return;
    }
    // A collective booking is split into its transactions where their amounts add up to the
    // entry's; otherwise (charges deducted, amounts in another currency) the entry is one booking.
    const auto signed_amount = [&](const std::optional<double>& amount, const std::string& credit_debit) {
        // Dereferences the amount, so callers must have checked it. A transaction without a
        // direction of its own takes the entry's.
        return (credit_debit.empty() ? entry_.credit_debit : credit_debit) == "DBIT" ? -*amount : *amount;
    };
    bool split = entry_.details.size() > 1;
    std::int64_t sum = 0;
    for (const Details& d : entry_.details) {
        if (!d.amount || (!d.currency.empty() && !entry_.currency.empty() && d.currency != entry_.currency)) {
            split = false;
            break;
        }
        // Compared in whole cents, as sums of doubles drift: 0.10 and 0.20 give 10 + 20 = 30,
        // equal to the 30 of an entry over 0.30. Directions count too: credits of 100.00 and a
        // debit of 30.00 match a credit entry of 70.00.
        sum += std::llround(signed_amount(d.amount, d.credit_debit) * 100.0);
    }
    // Transactions of 100.00 and 50.00 under an entry of 148.00 give 15000 against 14800, so the
    // entry is booked as a whole.
    if (split && sum != std::llround(signed_amount(entry_.amount, "") * 100.0)) split = false;
    if (split) {
        for (std::size_t i = 0; i < entry_.details.size(); ++i) {
            const Details& d = entry_.details[i];
            std::string reference = d.acct_svcr_ref;
            // The reference becomes the import key, so transactions sharing the entry's reference
            // need distinct ones: "A7" becomes "A7/1", "A7/2" and so on. The number is the
            // position within the entry, so the same entry read again yields the same keys.
            if (reference.empty() || reference == entry_.acct_svcr_ref) {
                reference = entry_.acct_svcr_ref.empty() ? std::string() : fmt::format("{}/{}", entry_.acct_svcr_ref, i + 1);
            }
            book(d, d.amount, d.credit_debit.empty() ? entry_.credit_debit : d.credit_debit, reference, {});
        }
        return;
    }
    // Booked as a whole, the entry takes its party and references from the first transaction,
    // while amount and direction are the entry's own.
    Details merged = entry_.details.empty() ? Details{} : entry_.details.front();
    std::string purposes;
    if (entry_.details.size() > 1) {
        for (const Details& d : entry_.details) {
            // Purposes are gathered only for several transactions; for a single one the text stays
            // empty and book() chooses from its details.
            const std::string& text = !d.unstructured.empty() ? d.unstructured : d.structured_ref;
            if (!text.empty()) purposes += (purposes.empty() ? "" : "; ") + text;
        }
    }
    std::string reference = !entry_.acct_svcr_ref.empty() ? entry_.acct_svcr_ref : merged.acct_svcr_ref;
    if (entry_.details.size() > 1) merged.end_to_end_id.clear();  // one of many: names no single transaction
    book(merged, entry_.amount, entry_.credit_debit, reference, std::move(purposes));
}

// Builds one booking from the details of a transaction, or the merged ones of an entry, and fills
// gaps from entry_ and statement_. finish_entry() must have checked the entry before.
void CamtReader::book(const Details& d, const std::optional<double>& amount, const std::string& credit_debit, const std::string& reference,
                      std::string joined_purpose) {
    const bool credit = credit_debit == "CRDT";
    ParsedTransaction t;
    t.datum = entry_.booking_date ? *entry_.booking_date : *entry_.value_date;
    // Amounts in the file carry no sign, only a direction: 25.00 with DBIT becomes -25.00.
    set_signed_amount(t, credit ? *amount : -*amount);

    // The other party: the payer of a credit, the payee of a debit; a reversal books the
    // original payment back, so its party is the other one. Never the account holder.
    const bool payer = credit != entry_.reversal;
    const Party* party = payer ? &d.debtor : &d.creditor;
    const Party* other = payer ? &d.creditor : &d.debtor;
    const std::string& own = statement_.account();
    // A party counts if it has a name or an account and that account is not the statement's own.
    // If neither party counts, the first choice stays, possibly with empty fields.
    const auto usable = [&](const Party* p) { return !(p->name.empty() && p->iban.empty()) && (own.empty() || p->iban != own); };
    if (!usable(party) && usable(other)) party = other;

    std::string purpose = !joined_purpose.empty() ? std::move(joined_purpose)
                          : !d.unstructured.empty() ? d.unstructured
                          : !d.structured_ref.empty() ? d.structured_ref
                                                      : d.additional;
    SepaPurpose sepa;
    // Some purposes carry the SEPA references inside the text. They are taken out, leaving only
    // the remark itself as purpose.
    if (has_sepa_identifiers(purpose)) {
        sepa = split_sepa_purpose(purpose);
        purpose = sepa.verwendungszweck;
    }
    // NOTPROVIDED is the SEPA placeholder for a missing id. Kept, it would pass for a real
    // reference and could enter the import key below.
    t.referenzen.end_to_end_id = d.end_to_end_id == "NOTPROVIDED" ? std::string() : d.end_to_end_id;
    t.referenzen.mandatsreferenz = d.mandate_id;
    t.referenzen.glaeubiger_id = d.creditor.scheme_id;
    // References from elements of their own take precedence; those found in the purpose only fill
    // the gaps.
    if (t.referenzen.end_to_end_id.empty()) t.referenzen.end_to_end_id = sepa.referenzen.end_to_end_id;
    if (t.referenzen.mandatsreferenz.empty()) t.referenzen.mandatsreferenz = sepa.referenzen.mandatsreferenz;
    if (t.referenzen.glaeubiger_id.empty()) t.referenzen.glaeubiger_id = sepa.referenzen.glaeubiger_id;

    const std::string name = util::collapse_whitespace(party->name);
    purpose = util::collapse_whitespace(purpose);
    t.beschreibung = joined({name, purpose}, " | ");
    t.gegen_iban = party->iban;
    // The transaction's own code goes before the entry's, but the entry's additional text goes
    // before both. The ISO codes come last, joined as in "PMNT/RCDT/ESCT".
    const std::string code = !d.proprietary_code.empty() ? d.proprietary_code : entry_.proprietary_code;
    t.art = !entry_.additional.empty() ? entry_.additional
            : !code.empty()            ? code
                                       : joined({entry_.domain, entry_.family, entry_.sub_family}, "/");
    if (t.beschreibung.empty()) t.beschreibung = t.art;
    t.konto = own;
    const std::string& currency = !entry_.currency.empty() ? entry_.currency : statement_.currency;
    // Accounts in other currencies are accounts of their own, as with the card exports.
    const bool foreign = currency.size() == 3 && currency != "EUR" && currency != "XXX";
    if (foreign) t.konto += " " + currency;

    std::string comment;
    if (entry_.reversal) append_with_space(comment, "Storno.");
    if (!d.return_reason.empty()) append_with_space(comment, "Rückgabegrund " + d.return_reason + ".");
    const std::string ultimate = credit ? d.ultimate_debtor : d.ultimate_creditor;
    // The element of its own replaces a differing party found in the purpose text, before
    // ultimate_parties_text() writes the comment from it.
    if (!ultimate.empty()) sepa.abweichender_auftraggeber = ultimate;
    append_with_space(comment, ultimate_parties_text(sepa));
    t.kommentar = comment;

    // A reference together with the account identifies a booking. The differing first words keep
    // the two kinds of key apart. With neither reference nor end-to-end id the hash stays empty,
    // and BookingStore then compares date, description, amounts and account.
    if (!reference.empty()) {
        t.import_hash = sha256_of({std::string_view("camt"), std::string_view(own), std::string_view(reference)});
    } else if (!t.referenzen.end_to_end_id.empty()) {
        // The end-to-end id is given by whoever orders the payment and may recur, also when a
        // payment is returned. Date and both amounts therefore enter the key as well.
        t.import_hash = sha256_of({std::string_view("camt-e2e"), std::string_view(own), std::string_view(t.referenzen.end_to_end_id), t.datum,
                                   hash_amount(t.soll), hash_amount(t.haben)});
    }
    out_.booking(std::move(t), name, purpose);
}

}  // namespace

// The reader lives only for this call, so the references it keeps to source and out need not last
// longer.
void read_camt(const ByteSource& source, const std::string& name, StatementStream& out) { CamtReader(source, name, out).run(); }

// Only supplies what is particular to CAMT; parse_statement_file() gets read_camt as the function
// that reads the content.
ParseStats parse_camt(const std::filesystem::path& path, const TransactionSink& sink) {
    return parse_statement_file(path, FORMAT_CAMT, is_xml_name, read_camt, sink);
}

}  // namespace zentavo::importing
