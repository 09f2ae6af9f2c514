// Small behaviours shared by every page.
(function () {
  "use strict";

  // The owner switcher submits as soon as another data area is chosen.
  document.querySelectorAll("select[data-autosubmit]").forEach(function (select) {
    select.addEventListener("change", function () { select.form.submit(); });
  });

  // Page scripts send the session's CSRF token in this header with every changing request.
  window.zentavoCsrfToken = function () {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  };
})();
