// Not JavaScript: the page-script check must reject it.
(() => {
  const x = ;
})();
