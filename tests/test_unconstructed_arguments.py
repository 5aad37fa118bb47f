"""Every class of the module made with X.__new__(X) alone, handed to every
argument of every constructor and method: a TypeError each time, never a
crash. The calls run in an interpreter of their own, which names the call it
is in before making it, so a crash is reported with the call that caused it."""
import json
import os
import subprocess
import sys
import textwrap

SCRIPT = r'''
import datetime, inspect, json, re, sys, time
import lxkit2
from lxkit2 import LxApi, LxAuth, LxBacktest, LxMarketMaker, LxSim, TargetPosTask

SYMBOL = "SHFE.rb2705"

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

classes = {name: cls for name, cls in vars(lxkit2).items()
           if inspect.isclass(cls) and not issubclass(cls, BaseException)}

# What __new__ alone makes of each class.
unconstructed, closed = {}, []
for name, cls in classes.items():
    try:
        unconstructed[name] = cls.__new__(cls)
    except TypeError:
        closed.append(name)

# Constructed instances, to call methods on.
auth = LxAuth("table-user", "table-password")
# Inside a trading session, on a clock that stands still.
SESSION = int(datetime.datetime(2026, 12, 14, 10, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
              .timestamp()) * 10**9
api = LxApi(auth=auth, disable_print=True, _mock_date_time=SESSION)
quote = api.get_quote(SYMBOL)
order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.lower_limit)
api.wait_update(time.time() + 1)
say("calling", "(setup done)")
made = {"LxApi": api, "LxAuth": auth, "LxSim": LxSim(), "Quote": quote, "Order": order,
        "Account": api.get_account(), "Position": api.get_position(SYMBOL), "Orders": api.get_order(),
        "Trades": api.get_trade(), "Positions": api.get_position(),
        "LxBacktest": LxBacktest(datetime.date(2026, 9, 1), datetime.date(2026, 9, 2)),
        "TargetPosTask": TargetPosTask(api, SYMBOL), "LxMarketMaker": LxMarketMaker(api, SYMBOL),
        "TradingStatus": None}

def split_parameters(text):
    parts, depth, current = [], 0, ""
    for char in text:
        depth += char in "([{" 
        depth -= char in ")]}"
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current.strip())
    return parts

def signatures(function):
    """(name, annotation, has default) per parameter, for each overload."""
    found = []
    for line in (function.__doc__ or "").splitlines():
        match = re.match(r"^(?:\d+\. )?[\w.]+\((.*)\) -> ", line)
        if match:
            found.append([(part.split(":")[0].strip(), part.partition(":")[2].split("=")[0].strip(), "=" in part)
                          for part in split_parameters(match.group(1))])
    return found

PLAIN = {"str": SYMBOL, "int": 1, "float": 1.0, "bool": False}

def calls(target, parameters, skip_self):
    """Every argument list that puts an unconstructed instance in one parameter."""
    start = 1 if skip_self else 0
    for index in range(start, len(parameters)):
        name, annotation, _ = parameters[index]
        for kind, instance in unconstructed.items():
            if name.startswith("**"):
                yield f"{kind} as keyword", (), {"quote_spread": instance}
            elif name.startswith("*"):
                yield f"{kind} as {name}", (instance,), {}
            else:
                args = tuple(PLAIN.get(parameters[i][1]) for i in range(start, index)) + (instance,)
                yield f"{kind} as {name}", args, {}

def attempt(target, args, kwargs):
    """None for a TypeError, else what the call gave."""
    try:
        target(*args, **kwargs)
        return "no error"
    except TypeError:
        return None
    except Exception as error:
        return type(error).__name__ + ": " + str(error)

def plain_in_place(args, kwargs):
    kinds = tuple(type(value) for value in unconstructed.values())
    return (tuple(object() if isinstance(value, kinds) else value for value in args),
            {key: object() if isinstance(value, kinds) else value for key, value in kwargs.items()})

results = {}
for class_name, cls in classes.items():
    members = {"(constructor)": cls} if class_name not in closed else {}
    for member, value in vars(cls).items():
        if member in ("__new__", "__init__", "_pybind11_conduit_v1_") or not callable(value):
            continue
        members[member] = value
    for member, function in members.items():
        owner = made.get(class_name) if member != "(constructor)" else None
        if member != "(constructor)" and owner is None:
            owner = unconstructed.get(class_name)
        target = function if member == "(constructor)" else getattr(owner, member, None) if owner is not None else None
        if target is None:
            continue
        source = cls.__init__ if member == "(constructor)" else function
        for parameters in signatures(source):
            for label, args, kwargs in calls(target, parameters, skip_self=True):
                where = f"{class_name}.{member}({label})"
                say("calling", where)
                outcome = attempt(target, args, kwargs)
                # An argument that takes any object (is_changing's) may treat
                # it as any object that is not of its types.
                if outcome is None or outcome == attempt(target, *plain_in_place(args, kwargs)):
                    continue
                results[where] = outcome
# Inside the arguments that hold accounts.
for where, call in {
        "LxApi(account=[...])": lambda: LxApi(account=[LxSim(), unconstructed["LxSim"]], auth=auth),
        "LxApi(account=[LxNz])": lambda: LxApi(account=[unconstructed["LxNz"]], auth=auth),
        "LxApi(backtest=...)": lambda: LxApi(LxSim(), auth=auth, backtest=unconstructed["LxBacktest"]),
        "LxApi(auth=...)": lambda: LxApi(auth=unconstructed["LxAuth"]),
        "TargetPosTask(api=...)": lambda: TargetPosTask(unconstructed["LxApi"], SYMBOL),
        "insert_order(account=...)": lambda: api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.lower_limit,
                                                              account=unconstructed["LxSim"])}.items():
    say("calling", where)
    outcome = attempt(call, (), {})
    if outcome is not None:
        results[where] = outcome
say("closed", sorted(closed))
say("unconstructed", sorted(unconstructed))
say("results", results)
'''


def test_an_unconstructed_instance_is_refused_by_every_argument(tmp_path):
    env = {**os.environ, "APPDATA": str(tmp_path / "appdata"), "TMPDIR": str(tmp_path), "PYTHONIOENCODING": "utf-8"}
    for name in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE"):
        env.pop(name, None)
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(SCRIPT)], env=env, capture_output=True,
                               text=True, timeout=600)
    values = {}
    for line in completed.stdout.splitlines():
        name, separator, text = line.partition("=")
        if separator and name in ("calling", "closed", "unconstructed", "results"):
            values[name] = json.loads(text)
    assert completed.returncode == 0, f"crashed in {values.get('calling')}: {completed.stderr[-2000:]}"
    # Classes with a constructor can be made half; the module's own records cannot.
    assert {"LxApi", "LxAuth", "LxSim", "LxBacktest", "TargetPosTask", "LxMarketMaker"} <= set(values["unconstructed"])
    assert {"Quote", "Order", "Account"} <= set(values["closed"])
    assert values["results"] == {}


# Every way the interpreter copies, pickles or reduces an object, on every
# class of the module, constructed and made with __new__ alone. Protocols 0
# and 1, and object.__reduce__ and copyreg._reduce_ex past the classes' own
# hooks, rebuild an object through the binding library's common base, whose
# constructor ended the process; so does calling that base directly.
COPIES_SCRIPT = r'''
import copy, copyreg, datetime, inspect, json, os, pickle, time
os.environ.pop("LXKIT2_NZ_STOCK_URL", None)
import lxkit2
from lxkit2 import *

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

every_class = {name: cls for name, cls in vars(lxkit2).items() if inspect.isclass(cls)}
classes = {name: cls for name, cls in every_class.items() if not issubclass(cls, BaseException)}
SESSION = int(datetime.datetime(2026, 12, 14, 10, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
              .timestamp()) * 10**9
# The reductions that rebuild the object through a class of its order, which
# the object's own hooks do not see.
REBUILDS = ([("object.__reduce__", object.__reduce__)]
            + [(f"copyreg._reduce_ex({p})", lambda o, p=p: copyreg._reduce_ex(o, p)) for p in range(2)])
CALLS = ([(name, call, True) for name, call in REBUILDS]
         + [(f"object.__reduce_ex__({p})", lambda o, p=p: object.__reduce_ex__(o, p), False) for p in range(3)]
         + [("__reduce__()", lambda o: o.__reduce__(), False)]
         + [(f"__reduce_ex__({p})", lambda o, p=p: o.__reduce_ex__(p), False) for p in range(6)]
         + [(f"pickle.dumps({p})", lambda o, p=p: pickle.dumps(o, p), False) for p in range(6)]
         + [("copy.copy", copy.copy, False), ("copy.deepcopy", copy.deepcopy, False)])
covered, wrong = set(), {}

def check(label, obj):
    name = type(obj).__name__
    covered.add(name)
    for call_name, call, rebuilds in CALLS:
        where = f"{label}.{call_name}"
        say("calling", where)
        try:
            call(obj)
            wrong[where] = "no error"
        except TypeError as error:
            # A class whose own __new__ refuses (a quote, a record) is
            # refused by the interpreter's reduction before any rebuilding.
            if not (str(error).startswith(name + " 对象不能用 pickle 序列化, 也不能用 copy/deepcopy 复制")
                    or rebuilds and str(error) == f"cannot pickle {name!r} object"):
                wrong[where] = str(error)
        except Exception as error:
            wrong[where] = type(error).__name__ + ": " + str(error)

def expect_refusal(where, call, text):
    say("calling", where)
    try:
        call()
        wrong[where] = "no error"
    except TypeError as error:
        if str(error) != text:
            wrong[where] = str(error)

# The module's exceptions reduce and pickle as exceptions do.
for name, cls in every_class.items():
    if not issubclass(cls, BaseException):
        continue
    covered.add(name)
    error = cls("原因")
    for call_name, call in REBUILDS:
        say("calling", f"{name}.{call_name}")
        if not isinstance(call(error), tuple):
            wrong[f"{name}.{call_name}"] = "no reduction"
    copied = pickle.loads(pickle.dumps(error, 0))
    if type(copied) is not cls or copied.args != ("原因",):
        wrong[f"{name}.pickle"] = repr(copied)

# The binding library's common base of the classes, and a Python class made
# on it alone, have no C++ type to construct.
base = LxAuth.__mro__[-2]
OnBase = type("OnBase", (base,), {})
for made, call in [(base, base), (base, lambda: base.__new__(base)), (OnBase, OnBase),
                   (OnBase, lambda: OnBase.__new__(OnBase))]:
    expect_refusal(f"{made.__name__}{'()' if call is made else '.__new__'}", call,
                   made.__name__ + " 对象不能创建: 它的类不是 lxkit2 的类, 也不由它们派生.")

for name, cls in classes.items():
    try:
        check(name + ".__new__", cls.__new__(cls))
    except TypeError:
        pass  # only the module makes these

class Subclass(LxSim):
    pass

SYMBOL = "SHFE.rb2705"
auth = LxAuth("table-user", "table-password")
api = LxApi(auth=auth, disable_print=True, _mock_date_time=SESSION)
quote = api.get_quote(SYMBOL)
order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
while order.status != "FINISHED":
    api.wait_update(time.time() + 1)
orders = api.get_order()
made = [api, auth, quote, order, orders, orders.keys(), orders.values(), orders.items(), iter(orders),
        iter(orders.values()), iter(orders.items()), api.get_trade(), next(iter(api.get_trade().values())),
        api.get_account(), api.get_position(), api.get_position(SYMBOL), api.get_trading_status(SYMBOL),
        LxBacktest(datetime.date(2026, 9, 1), datetime.date(2026, 9, 2)), TargetPosTask(api, SYMBOL),
        LxMarketMaker(api, SYMBOL), LxSim(), Subclass(), LxAccount("broker", "account", "password"), LxNz(),
        LxNzStock(), LxCtp(), LxRohon(), LxJees(), LxYida(), LxCtpMini()]
for obj in made:
    check(type(obj).__name__, obj)
api.close()

stock = LxNzStock()
stock_api = LxApi(stock, auth=auth, disable_print=True, _mock_date_time=SESSION)
etf = stock_api.get_quote("SSE.510300")
bought = stock_api.insert_order("SSE.510300", "BUY", 100, etf.ask_price1)
while bought.status != "FINISHED":
    stock_api.wait_update(time.time() + 1)
for obj in [stock_api.get_account(), bought, stock_api.get_order(), stock_api.get_trade(),
            next(iter(stock_api.get_trade().values())), stock_api.get_position(), stock_api.get_position("SSE.510300")]:
    check(type(obj).__name__, obj)
stock_api.close()
say("missing", sorted(set(every_class) - covered))
say("wrong", wrong)
'''


def test_no_object_of_the_module_can_be_copied_or_pickled(tmp_path):
    env = {**os.environ, "APPDATA": str(tmp_path / "appdata"), "TMPDIR": str(tmp_path), "PYTHONIOENCODING": "utf-8"}
    for name in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE"):
        env.pop(name, None)
    completed = subprocess.run([sys.executable, "-c", COPIES_SCRIPT], env=env, capture_output=True, text=True,
                               timeout=120)
    values = {}
    for line in completed.stdout.splitlines():
        name, separator, text = line.partition("=")
        if separator and name in ("calling", "missing", "wrong"):
            values[name] = json.loads(text)
    assert completed.returncode == 0, f"crashed in {values.get('calling')}: {completed.stderr[-2000:]}"
    # Every class was tried (the base account through its subclasses), and
    # every call gave the TypeError naming the object's class.
    assert values["missing"] == ["LxBaseAccount"]
    assert values["wrong"] == {}
