// The import history on the upload page: the owner's batches page by page, a batch's bookings,
// and undoing a batch after a confirmation that names what goes and what stays.
(function () {
  "use strict";

  var PER_PAGE = 20;
  var root = document.getElementById("import-history");
  if (!root) return;
  var api = window.zentavoApi;
  var byId = function (id) { return document.getElementById(id); };
  var canWrite = root.dataset.canWrite === "1";
  var rows = byId("import-history-rows");
  var message = byId("import-history-message");
  var page = 1;

  function cell(text, className) {
    var td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function button(label, className, onClick) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "btn btn-sm " + className;
    b.textContent = label;
    b.addEventListener("click", onClick);
    return b;
  }

  // "2026-12-19 21:14:05" as "19.12.2026 21:14".
  function shownTime(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}:\d{2})/.exec(text || "");
    return m ? m[3] + "." + m[2] + "." + m[1] + " " + m[4] : text;
  }

  // "2024-11-04" as "04.11.2024".
  function shownDate(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text || "");
    return m ? m[3] + "." + m[2] + "." + m[1] : text;
  }

  function bookingLine(booking) {
    var li = document.createElement("li");
    var link = document.createElement("a");
    link.href = "/edit/" + booking.id;
    link.textContent = shownDate(booking.datum) + " · " + (booking.beschreibung || "(ohne Beschreibung)") + " · " + api.money(booking.betrag);
    li.appendChild(link);
    return li;
  }

  function showBookings(detail) {
    var box = byId("import-history-bookings");
    var list = byId("import-history-bookings-list");
    list.innerHTML = "";
    var count = detail.buchung_ids.length;
    byId("import-history-bookings-title").textContent = "Buchungen aus „" + detail.datei + "“ (" + count + ")";
    detail.buchungen.forEach(function (booking) { list.appendChild(bookingLine(booking)); });
    if (count > detail.buchungen.length) {
      var more = document.createElement("li");
      more.className = "text-body-secondary";
      more.textContent = "… und " + (count - detail.buchungen.length) + " weitere";
      list.appendChild(more);
    }
    if (!count) list.appendChild(Object.assign(document.createElement("li"), { textContent: "Keine Buchungen (mehr) vorhanden." }));
    box.hidden = false;
  }

  function heldList(title, bookings) {
    var wrap = document.createElement("div");
    wrap.className = "small mb-2";
    wrap.appendChild(Object.assign(document.createElement("div"), { textContent: title }));
    var list = document.createElement("ul");
    list.className = "mb-1";
    bookings.forEach(function (booking) { list.appendChild(bookingLine(booking)); });
    wrap.appendChild(list);
    return wrap;
  }

  function tick(id, label) {
    var wrap = document.createElement("div");
    wrap.className = "form-check";
    var box = Object.assign(document.createElement("input"), { type: "checkbox", className: "form-check-input", id: id });
    var text = Object.assign(document.createElement("label"), { className: "form-check-label", htmlFor: id, textContent: label });
    wrap.appendChild(box);
    wrap.appendChild(text);
    return wrap;
  }

  // The confirmation below the batch's line: how many bookings go, which edited ones stay.
  function confirmUndo(detail, line) {
    var old = byId("import-undo-confirm");
    if (old) old.parentNode.removeChild(old);
    var update = detail.art === "wizard_update";
    var edited = detail.bearbeitet.length;
    var receipts = detail.mit_beleg.length;
    var held = {};
    detail.bearbeitet.concat(detail.mit_beleg).forEach(function (booking) { held[booking.id] = true; });
    var goes = detail.buchung_ids.length - Object.keys(held).length;
    var tr = document.createElement("tr");
    tr.id = "import-undo-confirm";
    var td = document.createElement("td");
    td.colSpan = 9;
    var panel = document.createElement("div");
    panel.className = "alert alert-warning mb-0";
    var intro = update ? api.count(goes, "Buchung bekommt ihre", "Buchungen bekommen ihre") + " Werte von vor dem Update zurück."
                       : api.count(goes, "Buchung", "Buchungen") + " aus „" + detail.datei + "“ " + (goes === 1 ? "wird" : "werden") + " entfernt.";
    panel.appendChild(Object.assign(document.createElement("p"), { className: "mb-2", id: "import-undo-text", textContent: intro }));
    if (edited) {
      panel.appendChild(heldList(api.count(edited, "Buchung wurde", "Buchungen wurden") + " seitdem von Hand bearbeitet und " +
        (edited === 1 ? "bleibt" : "bleiben") + " erhalten:", detail.bearbeitet));
      panel.appendChild(tick("import-undo-edited", update ? "Auch bei diesen die alten Werte zurückholen" : "Auch diese entfernen"));
    }
    if (receipts) {
      panel.appendChild(heldList(api.count(receipts, "Buchung hat", "Buchungen haben") + " seitdem einen Beleg bekommen und " +
        (receipts === 1 ? "bleibt" : "bleiben") + " erhalten:", detail.mit_beleg));
      panel.appendChild(tick("import-undo-receipts", "Auch diese samt Beleg entfernen"));
    }
    var actions = document.createElement("div");
    actions.className = "d-flex gap-2 mt-2";
    actions.appendChild(button("Jetzt rückgängig machen", "btn-danger", function () {
      var body = {
        auch_bearbeitete: !!(byId("import-undo-edited") && byId("import-undo-edited").checked),
        auch_belege: !!(byId("import-undo-receipts") && byId("import-undo-receipts").checked),
      };
      api.post("/api/importe/" + detail.id + "/rueckgaengig", body).then(function (answer) {
        var text = api.count(answer.entfernt, "Buchung", "Buchungen") + (update ? " zurückgesetzt" : " entfernt");
        if (answer.behalten) text += ", " + answer.behalten + " behalten";
        api.showMessage(message, text + ".", "success");
        load(page);
      }).catch(function (error) { api.showMessage(message, error.message); });
    }));
    actions.appendChild(button("Abbrechen", "btn-outline-secondary", function () { tr.parentNode.removeChild(tr); }));
    panel.appendChild(actions);
    td.appendChild(panel);
    tr.appendChild(td);
    line.parentNode.insertBefore(tr, line.nextSibling);
  }

  function detailThen(id, then) {
    api.get("/api/importe/" + id).then(then).catch(function (error) { api.showMessage(message, error.message); });
  }

  function batchLine(batch) {
    var tr = document.createElement("tr");
    tr.dataset.batch = batch.id;
    tr.appendChild(cell(shownTime(batch.zeitpunkt)));
    tr.appendChild(cell(batch.benutzer));
    tr.appendChild(cell(batch.datei));
    tr.appendChild(cell(batch.format));
    tr.appendChild(cell(batch.importiert, "text-end"));
    tr.appendChild(cell(batch.duplikate, "text-end"));
    tr.appendChild(cell(batch.uebersprungen, "text-end"));
    tr.appendChild(cell(batch.fehler, "text-end"));
    var actions = document.createElement("td");
    actions.className = "text-end import-history-actions";
    actions.appendChild(button("Buchungen", "btn-link", function () { detailThen(batch.id, showBookings); }));
    if (batch.rueckgaengig) {
      actions.appendChild(Object.assign(document.createElement("span"), { className: "badge text-bg-secondary", textContent: "rückgängig gemacht" }));
    } else if (canWrite) {
      actions.appendChild(button("Rückgängig", "btn-outline-danger", function () {
        detailThen(batch.id, function (detail) { confirmUndo(detail, tr); });
      }));
    }
    tr.appendChild(actions);
    return tr;
  }

  function load(wanted) {
    api.get("/api/importe", { seite: wanted }).then(function (batches) {
      page = wanted;
      rows.innerHTML = "";
      batches.forEach(function (batch) { rows.appendChild(batchLine(batch)); });
      byId("import-history-empty").hidden = batches.length > 0 || page > 1;
      byId("import-history-newer").disabled = page <= 1;
      byId("import-history-older").disabled = batches.length < PER_PAGE;
    }).catch(function (error) { api.showMessage(message, error.message); });
  }

  byId("import-history-newer").addEventListener("click", function () { if (page > 1) load(page - 1); });
  byId("import-history-older").addEventListener("click", function () { load(page + 1); });
  load(1);
})();
