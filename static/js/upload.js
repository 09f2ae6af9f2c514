// The upload page: the files go up with a visible progress, the button stays disabled until the
// import has answered, and the page then shows the import's report.
(function () {
  "use strict";
  var form = document.getElementById("upload-form");
  if (!form || !window.XMLHttpRequest || !window.FormData) return;
  var button = document.getElementById("upload-submit");
  var box = document.getElementById("upload-progress");
  var bar = document.getElementById("upload-progress-bar");
  var text = document.getElementById("upload-progress-text");
  var figure = document.getElementById("upload-progress-figure");
  var input = document.getElementById("csv_file");

  function show(percent, message) {
    box.hidden = false;
    bar.style.width = percent + "%";
    bar.parentNode.setAttribute("aria-valuenow", String(Math.round(percent)));
    figure.textContent = percent < 100 ? Math.round(percent) + " %" : "";
    text.textContent = message;
  }

  // The answer names the page to go to (the report, or the upload page with its messages); a
  // refusal says why in place.
  function follow(request) {
    var answer = null;
    try { answer = JSON.parse(request.responseText); } catch (ignored) { answer = null; }
    if (answer && answer.ziel) {
      window.location.assign(answer.ziel);
      return;
    }
    button.disabled = false;
    button.removeAttribute("aria-busy");
    text.textContent = answer && answer.error ? answer.error : "Der Import ist fehlgeschlagen (" + request.status + ").";
  }

  form.addEventListener("submit", function (event) {
    if (!input.files || !input.files.length) return;
    event.preventDefault();
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    var count = input.files.length;
    var what = count === 1 ? "Datei" : count + " Dateien";
    show(0, what + " " + (count === 1 ? "wird" : "werden") + " hochgeladen …");
    var request = new XMLHttpRequest();
    request.open("POST", form.action);
    request.setRequestHeader("Accept", "application/json");
    request.upload.addEventListener("progress", function (progress) {
      if (progress.lengthComputable) show((progress.loaded / progress.total) * 100, what + " " + (count === 1 ? "wird" : "werden") + " hochgeladen …");
    });
    request.upload.addEventListener("load", function () {
      bar.classList.add("progress-bar-striped", "progress-bar-animated");
      show(100, what + " hochgeladen; " + (count === 1 ? "sie wird" : "sie werden") + " importiert …");
    });
    request.addEventListener("load", function () { follow(request); });
    request.addEventListener("error", function () {
      button.disabled = false;
      button.removeAttribute("aria-busy");
      text.textContent = "Die Verbindung ist abgebrochen; bitte erneut versuchen.";
    });
    request.send(new FormData(form));
  });
})();
