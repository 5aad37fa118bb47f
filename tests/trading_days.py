"""The futures trading day of an instant, as the simulated counters count it:
a day ends with its settlement at 16:00 in China, so an evening (night
session) belongs to the next weekday and Friday's evening to Monday."""
import datetime

CHINA = datetime.timezone(datetime.timedelta(hours=8))
SETTLEMENT_HOUR = 16


def trading_day(epoch_ns):
    """The trading day of an instant in nanoseconds since the epoch, as "YYYY-MM-DD"."""
    local = datetime.datetime.fromtimestamp(epoch_ns // 1_000_000_000, CHINA)
    day = local.date() + datetime.timedelta(days=1 if local.hour >= SETTLEMENT_HOUR else 0)
    while day.weekday() >= 5:
        day += datetime.timedelta(days=1)
    return day.isoformat()
