import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { cn } from "../cn.js";
import { Badge, BADGE_TONES } from "./Badge.jsx";
import { Button } from "./Button.jsx";
import { Card } from "./Card.jsx";
import { FaqItem } from "./FaqItem.jsx";
import { Tabs } from "./Tabs.jsx";
import { Toggle } from "./Toggle.jsx";

afterEach(cleanup);

const classes = (el) => el.className.split(/\s+/).filter(Boolean);

describe("cn", () => {
  it.each([
    [["px-4 h-10", "px-5"], "h-10 px-5"],
    [["text-muted", "text-white"], "text-white"],
    [["text-sm", "text-muted"], "text-sm text-muted"],
    [["rounded-xl", "rounded-2xl"], "rounded-2xl"],
    [["bg-primary-500", false, null, undefined, "", "bg-ui-surface-2"], "bg-ui-surface-2"],
    [["hover:bg-primary-600", "disabled:bg-primary-500/40"], "hover:bg-primary-600 disabled:bg-primary-500/40"],
  ])("%j gives %j", (input, expected) => {
    expect(cn(...input)).toBe(expected);
  });
});

describe("Button", () => {
  it.each([
    [{}, ["bg-primary-500", "text-white", "h-10", "px-4", "text-sm"]],
    [{ variant: "secondary", size: "lg" }, ["border", "bg-ui-surface", "text-ui-text", "h-12", "px-5"]],
    [{ variant: "ghost", size: "sm" }, ["bg-transparent", "text-muted", "h-8", "px-3", "text-xs"]],
    [{ variant: "accent" }, ["bg-accent", "hover:bg-accent-dark"]],
    [{ variant: "danger" }, ["bg-danger", "hover:brightness-110"]],
  ])("%j looks as its variant and size say", (props, expected) => {
    render(<Button {...props}>Gửi</Button>);
    const el = screen.getByRole("button", { name: "Gửi" });
    expect(classes(el)).toEqual(expect.arrayContaining(expected));
    expect(classes(el)).toEqual(expect.arrayContaining(["rounded-xl", "font-semibold", "focus-visible:ring-2"]));
  });

  it("lets the caller's classes win over its own", () => {
    render(
      <Button size="lg" className="w-full h-14 px-0">
        Go
      </Button>,
    );
    const el = screen.getByRole("button");
    expect(classes(el)).toEqual(expect.arrayContaining(["w-full", "h-14", "px-0"]));
    expect(classes(el)).not.toContain("h-12");
    expect(classes(el)).not.toContain("px-5");
  });

  it("passes the button's attributes on and draws the leading icon first", () => {
    const onClick = vi.fn();
    render(
      <Button disabled aria-describedby="x" onClick={onClick} leadingIcon={<svg data-testid="icon" />}>
        Lưu
      </Button>,
    );
    const el = screen.getByRole("button", { name: "Lưu" });
    expect(el.disabled).toBe(true);
    expect(el.getAttribute("aria-describedby")).toBe("x");
    expect(el.firstChild.firstChild).toBe(screen.getByTestId("icon"));
    expect(classes(el.firstChild)).toContain("shrink-0");
    fireEvent.click(el);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("disabled but focusable when asked: keeps its focus, says it is disabled and ignores clicks", () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button focusableWhenDisabled onClick={onClick}>
        Quét lại
      </Button>,
    );
    const el = screen.getByRole("button");
    el.focus();
    rerender(
      <Button focusableWhenDisabled disabled onClick={onClick}>
        Đang quét…
      </Button>,
    );
    expect([el.disabled, el.getAttribute("aria-disabled"), document.activeElement]).toEqual([false, "true", el]);
    fireEvent.click(el);
    expect(onClick).not.toHaveBeenCalled();
    rerender(
      <Button focusableWhenDisabled onClick={onClick}>
        Quét lại
      </Button>,
    );
    expect(el.hasAttribute("aria-disabled")).toBe(false);
    fireEvent.click(el);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe("Card and Badge", () => {
  it("Card passes content, classes and attributes on", () => {
    render(
      <Card className="p-6" data-testid="card">
        <b>x</b>
      </Card>,
    );
    const el = screen.getByTestId("card");
    expect(classes(el)).toEqual(expect.arrayContaining(["rounded-2xl", "border", "bg-ui-surface", "shadow-sm", "p-6"]));
    expect(el.innerHTML).toBe("<b>x</b>");
  });

  it.each([
    ["green", BADGE_TONES.green],
    ["amber", BADGE_TONES.amber],
    [undefined, BADGE_TONES.gray],
    ["purple", BADGE_TONES.gray],
  ])("tone %j", (tone, expected) => {
    render(<Badge tone={tone}>Có license</Badge>);
    expect(classes(screen.getByText("Có license"))).toEqual(expect.arrayContaining(expected.split(" ")));
  });
});

describe("Toggle", () => {
  it("is a switch showing its value and asking for the inverted one", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Toggle checked onChange={onChange} label="Gửi dữ liệu" />);
    const el = screen.getByRole("switch", { name: "Gửi dữ liệu" });
    expect(el.getAttribute("type")).toBe("button");
    expect(el.getAttribute("aria-checked")).toBe("true");
    expect(classes(el)).toContain("bg-primary-500");
    fireEvent.click(el);
    expect(onChange).toHaveBeenLastCalledWith(false);
    // It holds no state: the value stays until the holder changes it.
    expect(el.getAttribute("aria-checked")).toBe("true");
    rerender(<Toggle checked={false} onChange={onChange} label="Gửi dữ liệu" />);
    expect(el.getAttribute("aria-checked")).toBe("false");
    expect(classes(el)).toContain("bg-ui-muted/30");
    fireEvent.click(el);
    expect(onChange).toHaveBeenLastCalledWith(true);
  });

  it("does nothing while disabled", () => {
    const onChange = vi.fn();
    render(<Toggle checked={false} onChange={onChange} label="x" disabled />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange).not.toHaveBeenCalled();
  });
});

function Counter({ name }) {
  const [n, setN] = useState(0);
  const [ticks, setTicks] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setTicks((t) => t + 1), 1000);
    return () => clearInterval(id);
  }, []);
  return (
    <button type="button" onClick={() => setN(n + 1)} data-ticks={ticks}>
      {name}:{n}
    </button>
  );
}

const TABS = [
  { key: "status", label: "Trạng thái", content: <Counter name="status" /> },
  { key: "software", label: "Phần mềm", content: <Counter name="software" />, badge: 2 },
  { key: "help", label: "Trợ giúp", content: <Counter name="help" /> },
];

describe("Tabs", () => {
  const selected = () => screen.getAllByRole("tab").filter((t) => t.getAttribute("aria-selected") === "true");

  it.each([
    [undefined, "Trạng thái"],
    ["help", "Trợ giúp"],
    ["nope", "Trạng thái"],
  ])("defaultKey %j selects %s", (defaultKey, label) => {
    render(<Tabs tabs={TABS} defaultKey={defaultKey} />);
    expect(selected().map((t) => t.textContent.replace(/\d+$/, ""))).toEqual([label]);
    expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
  });

  it.each([
    [undefined, null],
    [0, null],
    [-1, null],
    ["3", null],
    [1, "1"],
    [12, "12"],
  ])("badge %j shows pill %j", (badge, pill) => {
    render(<Tabs tabs={[{ key: "a", label: "A", content: null, badge }]} />);
    const tab = screen.getByRole("tab");
    const el = tab.querySelector(".bg-warning");
    expect(el?.textContent ?? null).toBe(pill);
  });

  // A screen reader takes every tab that names the panel holding the focus for a selected one.
  it("names the panel from the selected tab alone, and the panel names that tab back", () => {
    render(<Tabs tabs={TABS} />);
    for (const label of ["Phần mềm", "Trợ giúp", "Trạng thái"]) {
      fireEvent.click(screen.getByRole("tab", { name: new RegExp(`^${label}`) }));
      const panel = screen.getByRole("tabpanel");
      const controlling = screen.getAllByRole("tab").filter((t) => t.hasAttribute("aria-controls"));
      expect(controlling).toEqual(selected());
      expect(controlling[0].getAttribute("aria-controls")).toBe(panel.id);
      expect(panel.getAttribute("aria-labelledby")).toBe(controlling[0].id);
    }
  });

  it("keeps only the selected tab alive: leaving a tab discards its state and timers", () => {
    vi.useFakeTimers();
    try {
      render(<Tabs tabs={TABS} />);
      fireEvent.click(screen.getByText("status:0"));
      fireEvent.click(screen.getByText("status:1"));
      expect(screen.getByText("status:2")).toBeTruthy();
      fireEvent.click(screen.getByRole("tab", { name: /Phần mềm/ }));
      expect(screen.queryByText(/^status:/)).toBeNull();
      expect(screen.getByText("software:0")).toBeTruthy();
      expect(vi.getTimerCount()).toBe(1);
      fireEvent.click(screen.getByRole("tab", { name: "Trạng thái" }));
      expect(screen.getByText("status:0")).toBeTruthy();
      expect(vi.getTimerCount()).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lets the page select a tab by its key, as a click would", () => {
    function Page() {
      const [key, setKey] = useState("status");
      return (
        <>
          <button type="button" onClick={() => setKey("help")}>
            navigate
          </button>
          <Tabs tabs={TABS} selectedKey={key} onSelect={setKey} />
        </>
      );
    }
    render(<Page />);
    fireEvent.click(screen.getByText("status:0"));
    fireEvent.click(screen.getByText("navigate"));
    expect(selected()[0].textContent).toBe("Trợ giúp");
    expect(screen.getByText("help:0")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Trạng thái" }));
    expect(screen.getByText("status:0")).toBeTruthy();
  });
});

describe("FaqItem", () => {
  it.each([
    [undefined, false],
    [true, true],
  ])("defaultOpen %j starts open: %j, and its button toggles it", (defaultOpen, open) => {
    render(<FaqItem question="Tôi có bị theo dõi không?" answer="Không." defaultOpen={defaultOpen} />);
    const button = screen.getByRole("button", { name: "Tôi có bị theo dõi không?" });
    expect(button.getAttribute("type")).toBe("button");
    expect(button.getAttribute("aria-expanded")).toBe(String(open));
    expect(screen.queryByText("Không.") !== null).toBe(open);
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe(String(!open));
    expect(screen.queryByText("Không.") !== null).toBe(!open);
    expect(button.querySelector("svg").getAttribute("class").includes("rotate-180")).toBe(!open);
  });
});
