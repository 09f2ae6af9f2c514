#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"
#include "web/http.h"

// What every handler reads from a request and how it answers. A value of the request that cannot
// be used raises InvalidRequest, which the error boundary turns into 400 or a flash message.
// Handlers read their arguments with these, make one service call with the owner values of the
// RequestContext (owner(), ref_owner()) and answer; they need no try: what a service refuses is
// answered by the error boundary, with the failure answer the route declares in its RouteChecks
// (on_failure: a flash and a redirect, or JSON) where it needs one of its own. routes/context.cpp
// is the short handler to copy.
namespace zentavo::web {

struct RequestContext;

// Input of the request itself that cannot be used; it keeps the boundary's own answer even where
// a route declares one for what its service refuses.
class InvalidRequest : public ValidationError {
public:
    using ValidationError::ValidationError;
};

// A form field without whitespace at both ends (the no-break space included); "" when it is absent.
std::string form_text(const Request& request, std::string_view name);
// A form field exactly as sent: "" / nullopt when it is absent.
std::optional<std::string> form_field(const Request& request, std::string_view name);
std::string form_raw(const Request& request, std::string_view name);
// A password field exactly as typed (a blank may belong to it). Its value never goes into a log
// line or a message.
std::string form_secret(const Request& request, std::string_view name);
// A tick box: "on", "1", "true" or "yes" count as ticked.
bool form_checked(const Request& request, std::string_view name);
// A whole number of the form, of the address's arguments or of the path's captures; absent or
// empty gives nullopt, anything else that is not a whole number raises ValidationError.
std::optional<std::int64_t> form_int(const Request& request, std::string_view name);
std::optional<std::int64_t> query_int(const Request& request, std::string_view name);
std::int64_t path_int(const Request& request, std::size_t capture);
// The file sent in a form's field; nullptr when there is none.
const UploadedFile* form_file(const Request& request, std::string_view name);
// Every file sent in a form's field (a file input with `multiple`), in the order sent.
std::vector<const UploadedFile*> form_files(const Request& request, std::string_view name);
// A capture of the path as matched; "" when the pattern has none there.
std::string path_text(const Request& request, std::size_t capture);

// The first value of an address argument exactly as sent, or without whitespace at both ends;
// nullopt when it is absent (a value sent empty stays empty).
std::optional<std::string> query_raw(const Request& request, std::string_view name);
std::optional<std::string> query_text(const Request& request, std::string_view name);
// Every value of an address argument exactly as sent, in order.
std::vector<std::string> query_raw_values(const Request& request, std::string_view name);
// Every value of an address argument or a form field without whitespace at both ends, the empty
// ones left out; query_filled is the first of them.
std::vector<std::string> query_values(const Request& request, std::string_view name);
std::optional<std::string> query_filled(const Request& request, std::string_view name);
std::vector<std::string> form_values(const Request& request, std::string_view name);

// Whether a whole number may carry a leading minus.
enum class Minus { refused, allowed };
// A text that spells a whole number within Number's range, digits only apart from the minus;
// nullopt for anything else (blanks, a plus, an empty text, too many digits). Number: int or
// std::int64_t.
template <class Number>
std::optional<Number> whole_number(std::string_view text, Minus minus);
// The texts that are whole numbers, in order; the others are dropped.
template <class Number>
std::vector<Number> whole_numbers(const std::vector<std::string>& texts, Minus minus);
// Years or months of the address: its values of digits only, the others dropped.
std::vector<int> query_numbers(const Request& request, std::string_view name);
// Ids of a form's list (the ticked bookings): its values that are whole numbers.
std::vector<std::int64_t> form_ids(const Request& request, std::string_view name);
// The entries of a JSON list that are whole numbers or texts of digits only, as ids; others are
// dropped (as is everything when it is no list).
std::vector<std::int64_t> json_ids(const nlohmann::json& list);

// Refuses JSON text that nests deeper than any JSON of this system does (ValidationError), before
// anything parses it.
void require_json_depth(std::string_view text);

// The request body read as JSON whatever its content type; a missing, unreadable or non-object
// body gives an empty object, one nested too deep is refused (see require_json_depth).
nlohmann::json json_body(const Request& request);
nlohmann::ordered_json ordered_json_body(const Request& request);

void json_answer(Response& response, const nlohmann::json& value, int status = 200);
void flash_redirect(RequestContext& context, Response& response, std::string category, std::string message, std::string target);

}  // namespace zentavo::web
