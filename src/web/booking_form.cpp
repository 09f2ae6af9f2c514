/*
 * Turns the submitted form into the plain values the booking services take.
 */
#include "web/booking_form.h"

#include "web/request_helpers.h"

namespace zentavo::web {

services::BookingForm read_booking_form(const Request& request) {
    services::BookingForm form;
    form.datum = form_text(request, "datum");
    form.betrag = form_text(request, "betrag");
    form.typ = form_text(request, "typ");
    if (form.typ.empty()) form.typ = "Ausgaben";
    form.art = form_text(request, "art");
    form.beschreibung = form_text(request, "beschreibung");
    form.kategorie = form_text(request, "kategorie");
    form.kategorie2 = form_text(request, "kategorie2");
    form.konto = form_text(request, "konto");
    form.gegen_iban = form_text(request, "gegen_iban");
    form.kommentar = form_text(request, "kommentar");
    // A ticked checkbox without a value of its own is sent as "on" and an unticked one is not
    // sent, so anything but "on" reads as false.
    form.manually_edit = form_text(request, "manually_edit") == "on";
    form.geschaeftlich = form_text(request, "geschaeftlich") == "on";
    return form;
}

std::optional<services::BelegUpload> receipt_upload(const Request& request, std::string_view field) {
    const auto file = request.files.find(field);
    // Browsers send a file input left blank as a part with an empty filename; that counts as no
    // receipt.
    if (file == request.files.end() || file->second.filename.empty()) return std::nullopt;
    const UploadedFile upload = file->second;  // shares the staged file until it is moved
    // The callback captures its own copy of the upload, so it does not refer back to the request.
    return services::BelegUpload{upload.filename, upload.size, [upload](const std::filesystem::path& target) { upload.move_to(target); }};
}

}  // namespace zentavo::web
