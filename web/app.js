// Marks the current page in the navigation and, on the overview, keeps the
// LEDs, buttons and potentiometer live by polling status.xml; a click on an
// LED toggles it through leds.cgi, which answers with the new LED states.
// A poll that fails, or that gets no answer within a few seconds, shows the
// board as offline (the state shown is then the last one known) and the
// polls go on until it answers again.
"use strict";
(() => {
  const here = location.pathname === "/" ? "/index.htm" : location.pathname;
  for (const a of document.querySelectorAll("nav a")) {
    if (a.getAttribute("href") === here) a.setAttribute("aria-current", "page");
  }

  const leds = document.getElementById("leds");
  if (!leds) return;
  const live = document.getElementById("live");
  const pot = document.getElementById("pot");
  const potv = document.getElementById("potv");

  const apply = (text) => {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    const value = (tag) => {
      const e = doc.getElementsByTagName(tag)[0];
      return e ? e.textContent.trim() : null;
    };
    for (let i = 0; i < 8; i++) {
      const v = value("led" + i);
      if (v !== null) leds.querySelector(`[data-led="${i}"]`).dataset.on = v;
    }
    for (let i = 0; i < 4; i++) {
      const v = value("btn" + i);
      if (v !== null) document.getElementById("btn" + i).dataset.s = v;
    }
    const p = value("pot");
    if (p !== null) {
      pot.value = Number(p);
      potv.textContent = p;
    }
    live.classList.remove("off");
    live.textContent = "live";
    document.body.classList.remove("offline");
  };
  const lost = () => {
    live.classList.add("off");
    live.textContent = "offline";
    document.body.classList.add("offline");
  };
  // A board that is gone (unplugged, restarting) may never answer: the
  // request gives up after a while rather than keep the polls waiting.
  const get = async (url) => {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), 3000);
    try {
      const r = await fetch(url, { cache: "no-store", signal: stop.signal });
      if (!r.ok) throw new Error(url + ": " + r.status);
      return await r.text();
    } finally {
      clearTimeout(timer);
    }
  };

  // One poll at a time: the board serves only a few connections at once.
  // A click is never dropped, even while a poll is under way.
  let polling = false;
  const request = async (url) => {
    try {
      apply(await get(url));
    } catch (e) {
      lost();
    }
  };

  leds.addEventListener("click", (ev) => {
    const b = ev.target.closest("button[data-led]");
    if (b) request("/leds.cgi?led=" + b.dataset.led);
  });
  setInterval(async () => {
    if (polling || document.hidden) return;
    polling = true;
    await request("/status.xml");
    polling = false;
  }, 1000);
})();
