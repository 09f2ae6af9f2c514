#pragma once

#include "services/beleg.h"
#include "services/bookings.h"
#include "web/http.h"

// What the entry and edit forms of a booking send.
namespace zentavo::web {

// The booking fields of the form, trimmed; type "Ausgaben" when none is sent.
services::BookingForm read_booking_form(const Request& request);

// The receipt sent in `field`, when a file with a name was sent.
std::optional<services::BelegUpload> receipt_upload(const Request& request, std::string_view field);

}  // namespace zentavo::web
