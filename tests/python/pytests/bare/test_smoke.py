def test_import(kv):
    assert kv.KvDiscoverCameraDevices()[0] == 0
