"""The trading-status feed against the stand-in service in tests/services."""
import json
import pathlib
import threading
import time

import pytest

from services.trading_status_harness import TradingStatusServiceRun

SYMBOL = "SHFE.rb2405"
OTHER = "DCE.m2405"
PEEK = '{"aid":"peek_message"}'
LOG_NAME = "trading-status.log"


def rtn(statuses):
    return json.dumps({"aid": "rtn_data", "data": [{"trading_status": {
        symbol: {"symbol": symbol, "trade_status": status} for symbol, status in statuses.items()}}]})


def subscription(*symbols):
    return '{"aid":"subscribe_trading_status", "ins_list":"' + ",".join(symbols) + '"}'


@pytest.fixture
def service():
    run = TradingStatusServiceRun()
    yield run
    run.stop()


@pytest.fixture
def api(lxkit2, monkeypatch, tmp_path, service):
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.setenv("LXKIT2_STATUS_URL", service.url)
    instance = lxkit2.LxApi(auth=lxkit2.LxAuth("u", "p"), disable_print=True, debug=LOG_NAME)
    yield instance
    instance.close()


def log_text(tmp_path):
    return (tmp_path / "lxkit2" / "logs" / LOG_NAME).read_text(encoding="utf-8")


def get_status(api, service, symbol, reply):
    """get_trading_status while the service answers the subscription with `reply`."""
    result = []
    caller = threading.Thread(target=lambda: result.append(api.get_trading_status(symbol)))
    before = len(service.messages())
    caller.start()
    service.wait(messages=before + 1)
    service.send(rtn({symbol: reply}))
    caller.join(70)
    assert result, "get_trading_status did not return"
    # The client answers every text with a peek, sent after it has handed the
    # text on: wait for it, so that a caller counting messages from here on
    # counts only those its own texts bring.
    service.wait(messages=before + 2)
    return result[0]


def apply(api, service, sentinel, *texts):
    """Sends `texts`, then flips the sentinel's status, and updates until the
    flip is seen: every text sent before it has then been applied."""
    flipped = "NOTRADING" if sentinel.trade_status == "CONTINOUS" else "CONTINOUS"
    for text in texts:
        service.send(text)
    service.send(rtn({sentinel.symbol: flipped}))
    while sentinel.trade_status != flipped:
        api.wait_update()


@pytest.fixture
def two_statuses(api, service):
    status = get_status(api, service, SYMBOL, "AUCTIONORDERING")
    sentinel = get_status(api, service, OTHER, "CONTINOUS")
    return status, sentinel


def test_handshake_carries_the_bearer_token_and_the_agent_and_the_token_stays_out_of_the_log(api, service, tmp_path):
    get_status(api, service, SYMBOL, "CONTINOUS")
    (headers,) = service.connections()
    authorization = headers["Authorization"]
    assert authorization.startswith("Bearer ") and len(authorization) > len("Bearer ")
    assert headers["Agent"] == "lxkit2"
    assert authorization[len("Bearer "):] not in log_text(tmp_path)


def test_close_ends_the_connection_with_a_normal_close(lxkit2, api, service):
    get_status(api, service, SYMBOL, "CONTINOUS")
    assert service.closes() == []
    api.close()
    service.wait(closes=1)
    assert service.closes() == [1000]


def test_subscriptions_send_the_whole_list_once_per_new_symbol(api, service):
    first = get_status(api, service, SYMBOL, "CONTINOUS")
    get_status(api, service, OTHER, "NOTRADING")
    again = api.get_trading_status(SYMBOL)
    service.send(rtn({SYMBOL: "NOTRADING"}))
    while first.trade_status != "NOTRADING":
        api.wait_update()
    assert again.trade_status == "NOTRADING" and again.symbol == SYMBOL
    assert [text for text in service.messages() if text != PEEK] == [
        subscription(SYMBOL), subscription(OTHER, SYMBOL)]
    assert len(subscription(SYMBOL)) == 47 + len(SYMBOL) + 2


def test_the_client_peeks_once_after_every_message_and_only_then(api, service):
    get_status(api, service, SYMBOL, "CONTINOUS")
    # The status is applied on the Python thread while the io thread may not
    # have sent its peek yet.
    service.wait(messages=2)
    before = service.messages()
    assert before == [subscription(SYMBOL), PEEK]
    service.send(rtn({SYMBOL: "NOTRADING"}), count=3)
    service.send('{"aid":"something else"}')
    service.wait(messages=len(before) + 4)
    assert service.messages()[len(before):] == [PEEK] * 4


@pytest.mark.parametrize("received, stored", [
    ("AUCTIONORDERING", "AUCTIONORDERING"),
    ("CONTINOUS", "CONTINOUS"),
    ("NOTRADING", "NOTRADING"),
    ("CONTINUOUS", "NOTRADING"),
    ("continous", "NOTRADING"),
    ("auctionordering", "NOTRADING"),
    ("BeforeTrading", "NOTRADING"),
    ("", "NOTRADING"),
    ("CLOSED", "NOTRADING"),
])
def test_status_table(api, service, two_statuses, received, stored):
    status, sentinel = two_statuses
    if status.trade_status == stored:
        apply(api, service, sentinel, rtn({SYMBOL: "CONTINOUS" if stored != "CONTINOUS" else "NOTRADING"}))
    apply(api, service, sentinel, rtn({SYMBOL: received}))
    assert status.trade_status == stored


@pytest.mark.parametrize("listed, stored", [
    (True, "AUCTIONORDERING"),    # a listed instrument: the engine has had it through its rounds
    (False, "NOTRADING"),         # no instrument of that symbol in the engine
])
def test_before_trading_depends_on_a_previous_round_of_the_instrument(api, service, listed, stored):
    symbol = api.query_quotes(ins_class="FUTURE", product_id="rb", expired=False)[0] if listed else "SHFE.nosuch9999"
    sentinel = get_status(api, service, OTHER, "CONTINOUS")
    status = get_status(api, service, symbol, "CONTINOUS")
    apply(api, service, sentinel, rtn({symbol: "BEFORETRADING"}))
    assert status.trade_status == stored


MALFORMED = [
    "not json at all",
    "",
    "[]",
    '"data"',
    '{"aid":"rtn_data"}',
    '{"data":{}}',
    '{"data":"x"}',
    '{"data":[1, "x", null, [], {"trading_status": []}, {"trading_status": "CONTINOUS"}]}',
    '{"data":[{"trading_status": {"SHFE.rb2405": "CONTINOUS"}}]}',
    '{"data":[{"trading_status": {"SHFE.rb2405": {"trade_status": 5}}}]}',
    '{"data":[{"trading_status": {"SHFE.rb2405": {"trade_status": ["CONTINOUS"]}}}]}',
    '{"data":[{"trading_status": {"SHFE.rb2405": {"status": "CONTINOUS"}}}]}',
    '{"data":[{"trading_status": {"SHFE.other": {"trade_status": "CONTINOUS"}}}]}',
    '{"data":[{"trading_status": {"SHFE.rb2405": {"trade_status": "CONTINOUS"}}}]',
    "\ufeff{",
    "[" * 100000,
]


def test_malformed_and_foreign_texts_change_nothing(api, service, two_statuses):
    status, sentinel = two_statuses
    apply(api, service, sentinel, *MALFORMED)
    assert status.trade_status == "AUCTIONORDERING"
    assert api.get_trading_status(SYMBOL).trade_status == "AUCTIONORDERING"


def test_a_leading_byte_order_mark_is_skipped(api, service, two_statuses):
    status, sentinel = two_statuses
    apply(api, service, sentinel, "\ufeff" + rtn({SYMBOL: "CONTINOUS"}))
    assert status.trade_status == "CONTINOUS"


def test_a_huge_text_is_refused_and_the_connection_reopened_with_the_subscriptions(api, service, two_statuses):
    status, sentinel = two_statuses
    service.send(rtn({SYMBOL: "CONTINOUS"}) + " " * (2 << 20))
    service.wait(connections=2, messages=len(service.messages()) + 1)
    assert service.messages()[-1] == subscription(OTHER, SYMBOL)
    apply(api, service, sentinel)
    assert status.trade_status == "AUCTIONORDERING"


def test_a_full_ring_keeps_ten_thousand_texts_drops_the_rest_and_still_peeks(api, service, tmp_path):
    status = get_status(api, service, SYMBOL, "CONTINOUS")
    before = len(service.messages())
    # Nothing drains while no update is asked for: texts 1 to 10000 fill the
    # ring, the 10000th is the last one kept.
    service.send(rtn({SYMBOL: "NOTRADING"}), count=9999)
    service.send(rtn({SYMBOL: "AUCTIONORDERING"}))
    service.send(rtn({SYMBOL: "CONTINOUS"}), count=5)
    service.wait(messages=before + 10005)
    assert service.messages()[before:] == [PEEK] * 10005
    assert api.wait_update()
    assert status.trade_status == "AUCTIONORDERING"
    assert log_text(tmp_path).count("trading_status_ring_full") == 1


def test_the_ring_holds_at_most_four_mebibytes_of_texts(api, service, tmp_path):
    status = get_status(api, service, SYMBOL, "CONTINOUS")
    before = len(service.messages())

    def padded(reply):
        text = rtn({SYMBOL: reply})
        # Just under the mebibyte a text may hold: four fill the ring.
        return text + " " * ((1 << 20) - 16 - len(text))
    service.send(padded("NOTRADING"), count=4)
    service.send(padded("AUCTIONORDERING"))
    service.send(rtn({SYMBOL: "AUCTIONORDERING"}))
    service.wait(messages=before + 6)
    assert service.messages()[before:] == [PEEK] * 6
    assert api.wait_update()
    # The fifth big text and the small one after it found the ring full.
    assert status.trade_status == "NOTRADING"
    assert log_text(tmp_path).count("trading_status_ring_full") == 1


def test_wait_update_blocks_while_statuses_are_subscribed_and_returns_on_a_status(api, service):
    status = get_status(api, service, SYMBOL, "CONTINOUS")
    # A busy loop would spend the whole wait on the processor.
    wall, processor = time.monotonic(), time.process_time()
    deadline = time.time() + 1.0
    while api.wait_update(deadline):
        pass
    wall, processor = time.monotonic() - wall, time.process_time() - processor
    assert processor < wall / 2
    # Quotes other tests subscribed on the shared engine may update first.
    service.send_later(rtn({SYMBOL: "NOTRADING"}), 0.2)
    while status.trade_status != "NOTRADING":
        assert api.wait_update()


def test_a_restarted_service_gets_the_subscriptions_again_and_sends_fresh_statuses(api, service, tmp_path):
    status = get_status(api, service, SYMBOL, "CONTINOUS")
    get_status(api, service, OTHER, "CONTINOUS")
    service.stop()
    restarted = TradingStatusServiceRun(port=service.port)
    try:
        restarted.wait(connections=1, messages=1)
        assert restarted.messages() == [subscription(OTHER, SYMBOL)]
        restarted.send(rtn({SYMBOL: "NOTRADING"}))
        while status.trade_status != "NOTRADING":
            api.wait_update()
    finally:
        restarted.stop()
    log = log_text(tmp_path)
    assert "websocket_drop" in log and "websocket_reconnect" in log


def reconnect_delays(tmp_path):
    return [json.loads(line)["delay_ms"] for line in log_text(tmp_path).splitlines()
            if '"websocket_reconnect"' in line]


@pytest.mark.parametrize("greeting", [
    {"text": " " * ((1 << 20) + 1)},      # longer than a text may be
    {"raw": b'{"data":[\xff\xfe]}'},      # a text frame that is no UTF-8
], ids=["over-long", "not-utf-8"])
def test_a_service_that_spoils_every_open_is_retried_ever_more_slowly(api, service, tmp_path, greeting):
    get_status(api, service, SYMBOL, "CONTINOUS")
    service.greet(**greeting)
    service.drop()
    # Each connection ends as soon as it opens: an open alone does not start
    # the delays afresh.
    service.wait(connections=6)
    assert reconnect_delays(tmp_path)[:5] == [100, 200, 400, 800, 1600]


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_an_unreachable_service_fails_within_the_bound_and_a_later_call_tries_again(lxkit2, monkeypatch, tmp_path):
    port = free_port()
    address = f"ws://127.0.0.1:{port}/status"
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    monkeypatch.setenv("LXKIT2_STATUS_URL", address + "?token=secret")
    api = lxkit2.LxApi(auth=lxkit2.LxAuth("u", "p"), disable_print=True)
    try:
        with pytest.raises(RuntimeError) as failure:
            api.get_trading_status(SYMBOL)
        assert address in str(failure.value) and "secret" not in str(failure.value)
        later = TradingStatusServiceRun(port=port)
        try:
            result = []
            caller = threading.Thread(target=lambda: result.append(api.get_trading_status(SYMBOL)))
            caller.start()
            later.wait(messages=1)
            later.send(rtn({SYMBOL: "CONTINOUS"}))
            caller.join(70)
            assert result[0].trade_status == "CONTINOUS"
            assert len(later.connections()) == 1
        finally:
            later.stop()
    finally:
        api.close()


VARIABLE_HINT = ", 请检查环境变量 LXKIT2_STATUS_URL."


@pytest.mark.parametrize("address, text", [
    ("http://127.0.0.1:1/status", "交易状态服务地址 http://127.0.0.1:1/status 无效, 须以 ws:// 或 wss:// 开头"),
    ("ws://127.0.0.1:0/status?token=secret", "交易状态服务地址 ws://127.0.0.1:0/status 无效, 端口须为 1 至 65535 的整数"),
    ("ws://127.0.0.1:x/status", "交易状态服务地址 ws://127.0.0.1:x/status 无效, 端口须为 1 至 65535 的整数"),
    ("ws://[::1/status", "交易状态服务地址 ws://[::1/status 无效, IPv6 地址缺少右方括号"),
    ("ws:///status", "交易状态服务地址 ws:///status 无效, 缺少主机名"),
    ("ws://user:secret@127.0.0.1:1/status", "交易状态服务地址不能含有用户信息 (用户名或密码), 它们会以明文发送"),
])
def test_a_bad_address_is_refused_at_once_in_chinese(lxkit2, monkeypatch, tmp_path, address, text):
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    monkeypatch.setenv("LXKIT2_STATUS_URL", address)
    api = lxkit2.LxApi(auth=lxkit2.LxAuth("u", "p"), disable_print=True)
    try:
        with pytest.raises(ValueError) as failure:
            api.get_trading_status(SYMBOL)
        assert str(failure.value) == text + VARIABLE_HINT
    finally:
        api.close()


CANNOT_BE_CARRIED = "交易状态的合约代码不能为空、不能超过 64 个字节, 也不能含有逗号或控制字符, 请检查合约代码是否填写正确."


@pytest.mark.parametrize("symbol", [
    "SHFE.rb2705,DCE.m2705",
    'SHFE.rb","aid":"peek_message',
    "SHFE.rb2705\n",
    "SHFE.rb\x01",
    "SHFE.rb\x7f",
    "SHFE.rb\u0085",
    "",
    "S" * 65,
], ids=["comma", "injection", "newline", "control", "delete", "c1-control", "empty", "over-long"])
def test_a_symbol_the_feed_cannot_carry_is_refused_at_once_and_never_subscribed(api, service, symbol):
    with pytest.raises(ValueError) as failure:
        api.get_trading_status(symbol)
    assert str(failure.value) == CANNOT_BE_CARRIED
    # Refused before anything connects; the next symbol is served as usual.
    assert service.connections() == []
    assert get_status(api, service, SYMBOL, "CONTINOUS").trade_status == "CONTINOUS"
    assert [text for text in service.messages() if text != PEEK] == [subscription(SYMBOL)]


def test_a_nul_is_refused_with_the_text_every_symbol_argument_gets(api, service):
    texts = []
    for call in (api.get_trading_status, api.get_quote):
        with pytest.raises(ValueError) as failure:
            call("SHFE.rb\x002705")
        texts.append(str(failure.value))
    assert texts[0] == texts[1] == "参数 symbol 含有空字符 (NUL), 请检查参数是否输入正确."
    assert service.connections() == []
    get_status(api, service, SYMBOL, "CONTINOUS")
    assert [text for text in service.messages() if text != PEEK] == [subscription(SYMBOL)]


def test_quotes_and_backslashes_in_a_symbol_travel_escaped(api, service):
    odd = ['SHFE.rb2705\\', 'SHFE.a"b', "SHFE.沪铜"]
    for symbol in odd:
        assert get_status(api, service, symbol, "CONTINOUS").symbol == symbol
    assert get_status(api, service, SYMBOL, "NOTRADING").trade_status == "NOTRADING"
    subscriptions = [text for text in service.messages() if text != PEEK]
    assert all(text.startswith('{"aid":"subscribe_trading_status", "ins_list":"') for text in subscriptions)
    assert [json.loads(text) for text in subscriptions] == [
        {"aid": "subscribe_trading_status",
         "ins_list": ",".join(sorted(odd[:count] + ([SYMBOL] if count > len(odd) else []),
                                     key=lambda symbol: symbol.encode()))}
        for count in range(1, len(odd) + 2)]


@pytest.mark.parametrize("trusted", [True, False])
def test_wss_is_verified_against_the_ca_file(lxkit2, monkeypatch, tmp_path, trusted):
    tls_service = TradingStatusServiceRun(tls_directory=tmp_path / "tls")
    other = TradingStatusServiceRun(tls_directory=tmp_path / "other-tls") if not trusted else None
    try:
        monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
        monkeypatch.setenv("LXKIT2_STATUS_URL", tls_service.url)
        monkeypatch.setenv("LXKIT2_CA_FILE", tls_service.ca_file if trusted else other.ca_file)
        api = lxkit2.LxApi(auth=lxkit2.LxAuth("u", "p"), disable_print=True)
        try:
            if trusted:
                assert get_status(api, tls_service, SYMBOL, "CONTINOUS").trade_status == "CONTINOUS"
            else:
                with pytest.raises(RuntimeError, match=tls_service.url):
                    api.get_trading_status(SYMBOL)
                assert tls_service.messages() == []
        finally:
            api.close()
    finally:
        tls_service.stop()
        if other is not None:
            other.stop()


def test_the_trading_status_class_has_no_constructor_and_read_only_members(lxkit2, api, service):
    status = get_status(api, service, SYMBOL, "CONTINOUS")
    with pytest.raises(TypeError):
        lxkit2.TradingStatus()
    for name in ("symbol", "trade_status"):
        with pytest.raises(AttributeError):
            setattr(status, name, "x")
    assert lxkit2.TradingStatus.trade_status.__doc__.startswith("交易状态, 对于每个")
