import { useCallback, useEffect, useRef, useState } from "react";

// False once the view is discarded: answers that arrive later are dropped.
export function useAlive() {
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// A flag that `show()` raises for `ms`; showing it again restarts the wait. The timer dies with
// the view.
export function useFlash(ms) {
  const [on, setOn] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback(() => {
    clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), ms);
  }, [ms]);
  return [on, show];
}

// For a control that another replaces (a form and the button that opens it): `handOff(region,
// target)`, called just before the change, notes whether the keyboard focus is inside `region`;
// if it is, the focus goes to `target` once the change is drawn, instead of falling to the
// document. A focus elsewhere on the page is left where it is.
export function useFocusHandOff() {
  const pending = useRef(null);
  useEffect(() => {
    const target = pending.current;
    pending.current = null;
    target?.current?.focus();
  });
  return useCallback((region, target) => {
    const focused = document.activeElement;
    if (region.current && focused && region.current.contains(focused)) pending.current = target;
  }, []);
}
