// The introduction tour: a few steps through the main areas, each pointing at its entry in the
// navigation. Finishing or skipping it records that the user has seen it, so it stays away.
(function () {
  "use strict";
  var banner = document.getElementById("tour-banner");
  if (!banner || typeof bootstrap === "undefined") return;
  var STEPS = [
    { title: "Willkommen bei Zentavo", text: "Dein Haushaltsbuch läuft auf deinem eigenen Rechner; nichts verlässt ihn ohne dein Zutun. Diese Einführung zeigt in fünf Schritten, wo du was findest." },
    { href: "/upload", title: "Kontoauszüge einlesen", text: "Unter „Import“ lädst du die Exporte deiner Bank hoch (CSV, XLSX, CAMT, MT940 oder ZIP). Doppelte Buchungen werden erkannt und übersprungen, und jeder Import lässt sich rückgängig machen." },
    { href: "/buchungen", title: "Buchungen bearbeiten", text: "Unter „Buchungen“ siehst du alle Buchungen in einer Tabelle, änderst Felder direkt in der Zelle und bearbeitest mehrere Buchungen auf einmal." },
    { href: "/budget", title: "Budgets setzen", text: "Unter „Budget“ legst du Beträge je Kategorie und Unterkategorie fest, für jeden Monat oder nur für einen; Fortschrittsbalken zeigen, wie viel schon ausgegeben ist." },
    { href: "/charts", title: "Auswerten", text: "„Diagramme“, „Kalender“ und „Berichte“ zeigen deine Ausgaben nach Kategorie, Konto und Zeit, als Monatskalender und als Jahresübersicht." },
  ];
  var step = 0;
  var modalNode = document.createElement("div");
  modalNode.className = "modal fade";
  modalNode.id = "tour-modal";
  modalNode.tabIndex = -1;
  modalNode.setAttribute("aria-labelledby", "tour-title");
  modalNode.innerHTML = '<div class="modal-dialog modal-dialog-centered"><div class="modal-content">' +
    '<div class="modal-header"><h2 class="modal-title h5" id="tour-title"></h2><button type="button" class="btn-close" data-tour-skip aria-label="Überspringen"></button></div>' +
    '<div class="modal-body"><p id="tour-text" class="mb-2"></p><div class="small text-body-secondary" id="tour-count"></div></div>' +
    '<div class="modal-footer"><button type="button" class="btn btn-link me-auto" data-tour-skip>Überspringen</button>' +
    '<button type="button" class="btn btn-outline-secondary" id="tour-back">Zurück</button><button type="button" class="btn btn-primary" id="tour-next">Weiter</button></div>' +
    "</div></div>";
  document.body.appendChild(modalNode);
  var modal = new bootstrap.Modal(modalNode);

  function highlight(href) {
    document.querySelectorAll(".tour-highlight").forEach(function (node) { node.classList.remove("tour-highlight"); });
    if (!href) return;
    var link = document.querySelector('.app-nav a[href="' + href + '"]');
    if (link && link.offsetParent !== null) link.classList.add("tour-highlight");
  }
  function show() {
    var current = STEPS[step];
    document.getElementById("tour-title").textContent = current.title;
    document.getElementById("tour-text").textContent = current.text;
    document.getElementById("tour-count").textContent = "Schritt " + (step + 1) + " von " + STEPS.length;
    document.getElementById("tour-back").disabled = step === 0;
    document.getElementById("tour-next").textContent = step === STEPS.length - 1 ? "Fertig" : "Weiter";
    highlight(current.href);
  }
  // Done or skipped: both end the tour for good.
  function finish() {
    highlight(null);
    modal.hide();
    window.zentavoApi.post("/api/onboarding/done").then(function () { banner.remove(); }, function () {
      banner.querySelector("span").textContent = "Die Einführung konnte nicht als erledigt gespeichert werden; sie erscheint beim nächsten Mal wieder.";
    });
  }
  document.getElementById("tour-next").addEventListener("click", function () {
    if (step === STEPS.length - 1) { finish(); return; }
    step += 1;
    show();
  });
  document.getElementById("tour-back").addEventListener("click", function () { if (step > 0) { step -= 1; show(); } });
  document.addEventListener("click", function (event) {
    if (event.target.closest("[data-tour-skip]")) finish();
    if (event.target.closest("[data-tour-start]")) { step = 0; show(); modal.show(); }
  });
  modalNode.addEventListener("hidden.bs.modal", function () { highlight(null); });
})();
